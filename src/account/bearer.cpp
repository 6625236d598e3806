#include "account/bearer.h"

#include <utility>

#include "base/error/error.h"

namespace quillmor::account {

async::Task<Result<std::optional<std::string>>> bearer(account::Session& session) {
  auto token = co_await session.access_token();
  if (!token && token.error().code() == "invalid_grant") co_return std::optional<std::string>();
  co_return token;
}

async::Task<Result<http::Response>> send_authorized(account::Session& session, RequestBuilder build) {
  auto first_token = co_await bearer(session);
  if (!first_token) co_return std::move(first_token).error();
  auto first = co_await session.client->send(build(*first_token));
  if (!first) co_return to_error(first.error());
  if (first->head.status != 401 || !*first_token) co_return std::move(*first);

  co_await session.reject(**first_token);
  auto second_token = co_await bearer(session);
  if (!second_token) co_return std::move(second_token).error();
  if (!*second_token || **second_token == **first_token) co_return std::move(*first);

  // The first answer is not needed any more: dropping its body ends that transfer.
  first->body = http::Body();
  auto second = co_await session.client->send(build(*second_token));
  if (!second) co_return to_error(second.error());
  co_return std::move(*second);
}

void add_bearer(http::Request& request, const std::optional<std::string>& token) {
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
}

}  // namespace quillmor::account
