#pragma once
// How a request of the HTTP client failed.

#include <string>

#include "base/error/error.h"

namespace quillmor::http {

enum class FailureKind {
  Builder,   // the request could not be built
  Request,   // connection, TLS, time-out while sending or waiting for the head
  Redirect,  // a redirect could not be followed (too many, bad location)
  Status,    // a status the caller chose to treat as an error
  Body,      // reading the body failed (connection lost, read time-out, size cap)
  Decode,    // the body arrived whole but is not what the caller expected
  Upgrade,   // a protocol upgrade failed
};

struct Failure {
  FailureKind kind;
  std::string message;  // for diagnostics; never shown to the page
};

// The page's code for a failure: a body that is not the expected JSON is "unexpected", all else
// "network_error".
error::Error to_error(const Failure& failure);

}  // namespace quillmor::http
