#pragma once
// The answers the sign-in redirect listener gives the browser tab: a short page in English or
// Russian that tells the user where the sign-in stands and where to go next.

#include <string>

#include "async/asio.h"

namespace quillmor::account::redirect {

enum class CallbackPage { SignedIn, Cancelled, Failed, InvalidLink, NotFound };

// The complete HTTP/1.1 answer: head and body.
std::string answer(CallbackPage page, bool english);

// Writes the answer, then shuts the sending side down. Failures are ignored: the tab may be gone.
async::Task<void> respond(async::asio::ip::tcp::socket& connection, CallbackPage page, bool english);

}  // namespace quillmor::account::redirect
