#pragma once
// Reading and judging one request of the sign-in redirect listener. The reader is deliberately
// narrow: it takes a bounded head of valid UTF-8 and only a GET request line, and ignores the
// HTTP version and every header, since all the redirect carries is in its target.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account/redirect/page.h"
#include "async/asio.h"
#include "base/error/error.h"

namespace quillmor::account::redirect {

// The request target of a GET request, or none: the peer closed or failed before a whole
// head arrived, the head grew beyond 8192 bytes, what was read is not valid UTF-8, or the
// request line is not a GET.
async::Task<std::optional<std::string>> read_target(async::asio::ip::tcp::socket& connection);

struct Route {
  // For a code the page is decided by the exchange that follows; this one is not shown.
  CallbackPage page;
  // Nothing to hand over, the authorization code, or the error of an error redirect.
  std::variant<std::monostate, std::string, Error> outcome;
};

// What the request target means for the sign-in that expects `state`.
Route route(std::string_view target, std::string_view state);

}  // namespace quillmor::account::redirect
