// The session's part in a browser sign-in and in signing out: the authorization-code grant, and
// forgetting and revoking every token the launcher holds.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/session.h"
#include "base/url/url.h"

namespace quillmor::account {
namespace {

constexpr std::string_view kClientId = "launcher";
// The revocation answer is ignored; it is read only to let the request finish.
constexpr std::size_t kRevokeAnswerLimit = 64 * 1024;

}  // namespace

async::Task<Result<void>> Session::exchange_code(std::string code, std::string verifier, std::string redirect_uri) {
  auto tokens = co_await lock_tokens();
  Form form;
  form.emplace_back("grant_type", "authorization_code");
  form.emplace_back("client_id", kClientId);
  form.emplace_back("code", std::move(code));
  form.emplace_back("code_verifier", std::move(verifier));
  form.emplace_back("redirect_uri", std::move(redirect_uri));
  auto answer = co_await token_request(tokens, std::move(form));
  if (!answer) co_return std::move(answer).error();
  co_await store(tokens, std::move(*answer));
  co_return Result<void>();
}

async::Task<Result<void>> Session::sign_out() {
  auto tokens = co_await lock_tokens();
  tokens->access.reset();
  std::optional<std::string> in_memory = std::exchange(tokens->refresh, std::nullopt);
  auto stored = co_await keychain_read();
  // Deleted whatever the read gave: a store that cannot be read may still be able to forget.
  auto deleted = co_await keychain_delete();

  std::vector<std::string> revoke;
  if (in_memory) revoke.push_back(*in_memory);
  if (stored && *stored && (!in_memory || **stored != *in_memory)) revoke.push_back(**stored);

  if (auto endpoint = config::join_path(config.api_url, "/oauth/revoke")) {
    for (std::string& token : revoke) {
      http::Request request;
      request.method = "POST";
      request.url = endpoint->href();
      request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
      request.body = url::form_encode({{"token", std::move(token)}, {"client_id", std::string(kClientId)}});
      request.timeout = revoke_timeout_;
      // Whatever the server answers, or nothing at all: the session is over on this side.
      (void)co_await client->fetch(std::move(request), kRevokeAnswerLimit);
    }
  }

  if (!stored) co_return std::move(stored).error();
  if (!deleted) co_return std::move(deleted).error();
  co_return Result<void>();
}

}  // namespace quillmor::account
