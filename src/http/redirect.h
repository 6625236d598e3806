#pragma once
// Redirects of requests whose method may change on the way. libcurl follows GET and HEAD
// itself, which never change; any other method it would keep through every redirect as the
// custom method it was given, dropping the body after a 301, 302 or 303. The client follows
// those requests itself, as browsers do: after a 303 every method but GET and HEAD becomes GET
// without a body, after a 301 or 302 a POST does, and otherwise method and body (or form) go on
// as they were. A request that becomes GET loses the headers that describe a body, and one that
// leaves its origin loses its credentials. Once the client follows a chain, it follows every
// hop of it, a GET that a redirect made included, so one limit counts the whole chain.

#include <optional>

#include "base/error/result.h"
#include "http/client.h"
#include "http/failure.h"

namespace quillmor::http {

// Whether libcurl follows the request's redirects itself: GET and HEAD.
bool followed_by_libcurl(const Request& request);

// Whether the client's redirects, whoever follows them, may lead to https URLs only.
bool redirects_only_to_https(const ClientOptions& options);

// The request that follows the answer `head` to `request`: none when the answer is not a
// redirect to follow (a 3xx status with a Location). A Location that does not make a URL, or
// makes one of a scheme the client does not send to, is a failure of kind Redirect. The next hop
// carries no user name or password in its URL, of which libcurl would make Basic authorization:
// credentials in a Location never become an Authorization header.
Result<std::optional<Request>, Failure> next_hop(const Request& request, const Head& head, bool https_only);

}  // namespace quillmor::http
