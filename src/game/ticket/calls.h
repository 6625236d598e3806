#pragma once
// The web-API calls of a launch, each through the authorized send (the session's bearer token,
// one more try after a 401 with a different token): the account, the launch, the tickets.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "async/asio.h"
#include "base/error/result.h"
#include "game/ticket/failure.h"
#include "game/ticket/parse.h"
#include "http/client.h"

namespace quillmor::game::ticket {

inline constexpr std::string_view kMePath = "/me";
inline constexpr std::string_view kLaunchPath = "/game/launch";
inline constexpr std::string_view kTicketsPath = "/game/tickets";

// Sends POST `path` (under the session's API URL) with `request` as compact JSON; the answer
// as it came. A path that gives no URL or a body that cannot be written is "unexpected" before
// anything is sent; a failed bearer lookup or send has no status.
async::Task<Outcome<http::Response>> send_post(account::Session& session, std::string_view path,
                                               nlohmann::ordered_json request);

// The same, reading the answer as `T`.
template <class T>
async::Task<Outcome<T>> post(account::Session& session, std::string_view path, nlohmann::ordered_json request) {
  auto response = co_await send_post(session, path, std::move(request));
  if (!response) co_return std::move(response).error();
  co_return co_await read<T>(std::move(*response));
}

// GET /me: the signed-in account's id.
async::Task<Result<std::string>> account_id(account::Session& session);

}  // namespace quillmor::game::ticket
