#pragma once
// The bearer lookup and the authorized send: every web-API call that acts for the signed-in
// user takes its access token from here and recovers once from an HTTP 401.

#include <functional>
#include <optional>
#include <string>

#include "account/session.h"
#include "async/asio.h"
#include "base/error/result.h"
#include "http/client.h"

namespace quillmor::account {

// The caller's step that turns the token to send (or none) into a ready request on the session
// client; with a token it adds the Authorization header (add_bearer), without one it adds none.
using RequestBuilder = std::function<http::Request(const std::optional<std::string>& token)>;

// The access token to send, or none when signed out. A refresh token that the server refused
// ("invalid_grant") has just been forgotten: the call goes on as for a signed-out user.
async::Task<Result<std::optional<std::string>>> bearer(account::Session& session);

// Sends the request that `build` makes with the current token. On a 401 to a request that
// carried a token, that token is forgotten and the request is sent once more, and only with a
// different token. The response comes back as received, whatever its status.
async::Task<Result<http::Response>> send_authorized(account::Session& session, RequestBuilder build);

// Adds "Authorization: Bearer {token}" when there is a token.
void add_bearer(http::Request& request, const std::optional<std::string>& token);

}  // namespace quillmor::account
