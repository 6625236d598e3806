#pragma once
// How a request of the HTTP client failed.

#include <string>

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

}  // namespace quillmor::http
