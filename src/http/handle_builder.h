#pragma once
// Turns a Request into a configured libcurl easy handle. Everything that could change what goes
// on the wire beyond the caller's own words is refused or switched off here: a header name or
// value that could split a header line, a method that is not an HTTP token, a URL that is not
// http or https, the headers libcurl would add by itself (Accept, Expect, Content-Type), and the
// Basic authorization it would make of the credentials in a Location it follows.

#include <memory>
#include <string>

#include "base/error/result.h"
#include "http/client.h"
#include "http/failure.h"
#include "http/token.h"
#include "http/trust.h"

namespace quillmor::http {

class Transfer;

class HandleBuilder {
 public:
  // Creates and configures `transfer`'s easy handle, on which libcurl itself follows at most
  // `libcurl_redirects` redirects (0: none, a 3xx answer is the response); a failure is of
  // kind Builder.
  static Result<void, Failure> build(Transfer& transfer, Request request, long libcurl_redirects,
                                     const ClientOptions& options, const Trust& trust);
};

}  // namespace quillmor::http
