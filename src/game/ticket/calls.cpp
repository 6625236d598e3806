#include "game/ticket/calls.h"

#include <optional>
#include <utility>

#include "account/bearer.h"
#include "base/config/config.h"
#include "game/ticket/records.h"

namespace quillmor::game::ticket {
namespace {

std::optional<std::string> api_url(const account::Session& session, std::string_view path) {
  auto url = config::join_path(session.config.api_url, path);
  if (!url) return std::nullopt;
  return url->href();
}

// Compact JSON, or none when a text in it is not UTF-8.
std::optional<std::string> compact(const nlohmann::ordered_json& request) {
  try {
    return request.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

async::Task<Outcome<http::Response>> send_post(account::Session& session, std::string_view path,
                                               nlohmann::ordered_json request) {
  auto url = api_url(session, path);
  if (!url) co_return Failure{Error::unexpected(), std::nullopt};
  auto body = compact(request);
  if (!body) co_return Failure{Error::unexpected(), std::nullopt};
  account::RequestBuilder build = [url = std::move(*url),
                                   body = std::move(*body)](const std::optional<std::string>& token) {
    http::Request out;
    out.method = "POST";
    out.url = url;
    out.headers.emplace_back("content-type", "application/json");
    out.body = body;
    account::add_bearer(out, token);
    return out;
  };
  auto response = co_await account::send_authorized(session, std::move(build));
  if (!response) co_return Failure{std::move(response).error(), std::nullopt};
  co_return std::move(*response);
}

async::Task<Result<std::string>> account_id(account::Session& session) {
  auto url = api_url(session, kMePath);
  if (!url) co_return Error::unexpected();
  account::RequestBuilder build = [url = std::move(*url)](const std::optional<std::string>& token) {
    http::Request out;
    out.method = "GET";
    out.url = url;
    account::add_bearer(out, token);
    return out;
  };
  auto response = co_await account::send_authorized(session, std::move(build));
  if (!response) co_return std::move(response).error();
  auto account = co_await read<Account>(std::move(*response));
  if (!account) co_return std::move(account).error().error;
  co_return std::move(account->id);
}

}  // namespace quillmor::game::ticket
