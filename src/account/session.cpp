#include "account/session.h"

#include <exception>
#include <string_view>
#include <type_traits>

#include "async/runtime.h"
#include "base/log/log.h"
#include "base/url/url.h"
#include "build_settings.h"

namespace quillmor::account {
namespace {

constexpr std::string_view kKeychainService = "com.quillmor.launcher";
constexpr std::string_view kClientId = "launcher";

// A token endpoint's answer is a few hundred bytes; a body beyond this is not one.
constexpr std::size_t kTokenAnswerLimit = 1 << 20;

std::string keychain_account_for(const url::Url& api_url) {
  std::string_view text = api_url.href();
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return "refresh-token " + std::string(text);
}

}  // namespace

Session::Session(config::Config config_, std::string keychain_account_, std::shared_ptr<http::Client> client_,
                 std::shared_ptr<platform::CredentialStore> credentials, std::function<Instant()> clock,
                 http::Milliseconds revoke_timeout)
    : config(std::move(config_)),
      keychain_account(std::move(keychain_account_)),
      client(std::move(client_)),
      credentials_(std::move(credentials)),
      clock_(std::move(clock)),
      revoke_timeout_(revoke_timeout) {}

Result<std::shared_ptr<Session>, std::string> Session::create(async::Executor executor, config::Config config,
                                                              std::string user_agent) {
  return create(std::move(executor), std::move(config), std::move(user_agent), Options{});
}

Result<std::shared_ptr<Session>, std::string> Session::create(async::Executor executor, config::Config config,
                                                              std::string user_agent, Options options) {
  http::ClientOptions client_options;
  client_options.user_agent = std::move(user_agent);
  client_options.connect_timeout = std::chrono::seconds(10);
  client_options.total_timeout = options.request_timeout.value_or(std::chrono::seconds(30));
  client_options.max_redirects = 10;
  // The calls carry tokens and crash reports, which no redirect may take off TLS; the API URL
  // itself is the build's own, and a test deployment's may be plain.
  client_options.https_redirects_only = true;
  client_options.extra_ca_file = std::string(build::settings().extra_ca_file);
  auto client = http::Client::create(std::move(executor), std::move(client_options));
  if (!client) return std::string("failed to build HTTP client");
  std::string account = keychain_account_for(config.api_url);
  auto credentials = options.credentials ? std::move(options.credentials) : platform::system_credential_store();
  auto clock = options.clock ? std::move(options.clock) : [] { return std::chrono::steady_clock::now(); };
  return std::shared_ptr<Session>(new Session(std::move(config), std::move(account), std::move(*client),
                                              std::move(credentials), std::move(clock),
                                              options.revoke_timeout.value_or(std::chrono::seconds(5))));
}

async::Task<Session::LockedTokens> Session::lock_tokens() {
  auto guard = co_await tokens_lock_.lock();
  co_return LockedTokens(std::move(guard), tokens_);
}

async::Task<Result<std::optional<std::string>>> Session::access_token() {
  auto tokens = co_await lock_tokens();
  if (tokens->access) {
    if (now() < tokens->access->second) co_return std::optional<std::string>(tokens->access->first);
    tokens->access.reset();
  }

  std::optional<std::string> refresh = tokens->refresh;
  if (!refresh) {
    // Not put into memory here: only a successful refresh makes the session signed in.
    auto stored = co_await keychain_read();
    if (!stored) co_return std::move(stored).error();
    refresh = std::move(*stored);
  }
  if (!refresh) co_return std::optional<std::string>();

  Form form;
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("client_id", kClientId);
  form.emplace_back("refresh_token", std::move(*refresh));
  auto answer = co_await token_request(tokens, std::move(form));
  if (!answer) {
    if (answer.error().code() == "invalid_grant") {
      tokens->refresh.reset();
      // A stale item left behind is refused again on the next start; nothing more to do here.
      (void)co_await keychain_delete();
    }
    co_return std::move(answer).error();
  }
  std::string access = answer->access_token;
  co_await store(tokens, std::move(*answer));
  co_return std::optional<std::string>(std::move(access));
}

async::Task<Result<TokenResponse>> Session::token_request(const LockedTokens&, Form form) {
  auto endpoint = config::join_path(config.api_url, "/oauth/token");
  if (!endpoint) co_return Error::unexpected();

  http::Request request;
  request.method = "POST";
  request.url = endpoint->href();
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = url::form_encode(form);
  auto response = co_await client->send(std::move(request));
  if (!response) co_return to_error(response.error());

  const unsigned status = response->head.status;
  if (status >= 200 && status <= 299) {
    auto body = co_await response->body.read_all(kTokenAnswerLimit);
    if (!body) co_return to_error(body.error());
    auto answer = TokenResponse::parse(*body);
    if (!answer) co_return Error::unexpected();
    co_return std::move(*answer);
  }
  if (status >= 400 && status <= 499) {
    auto body = co_await response->body.read_all(kTokenAnswerLimit);
    if (!body) co_return Error::unexpected();
    auto refusal = OAuthError::parse(*body);
    if (!refusal) co_return Error::unexpected();
    co_return Error(std::move(refusal->error));
  }
  co_return Error::unexpected();
}

async::Task<void> Session::store(LockedTokens& tokens, TokenResponse answer) {
  tokens->access.emplace(answer.access_token, access_expiry(now(), answer.expires_in));
  tokens->refresh = answer.refresh_token;
  // Written every time: the server rotates refresh tokens, and the stored one must be the one
  // it will accept next.
  auto written = co_await keychain_write(std::move(answer.refresh_token));
  if (!written) log::line("refresh token is kept in memory only: keychain is unavailable");
}

async::Task<void> Session::reject(std::string token) {
  auto tokens = co_await lock_tokens();
  if (tokens->access && tokens->access->first == token) tokens->access.reset();
}

platform::CredentialItem Session::keychain_item() const {
  return platform::CredentialItem{std::string(kKeychainService), keychain_account};
}

template <class Operation>
async::Task<Result<typename std::invoke_result_t<Operation&>::value_type>> Session::keychain(Operation operation) {
  using Outcome = std::invoke_result_t<Operation&>;
  try {
    // Wrapped: the blocking pool hands results over through a default-constructed slot.
    auto wrapped = [operation = std::move(operation)]() mutable { return std::optional<Outcome>(operation()); };
    auto finished = co_await async::blocking(std::move(wrapped));
    if (!finished || !*finished) co_return Error::keychain();
    Outcome& outcome = *finished;
    if constexpr (std::is_void_v<typename Outcome::value_type>) {
      co_return Result<void>();
    } else {
      co_return std::move(outcome).value();
    }
  } catch (const std::exception&) {
    // The blocking task itself failed.
  }
  co_return Error::keychain();
}

async::Task<Result<std::optional<std::string>>> Session::keychain_read() {
  auto read = [store = credentials_, item = keychain_item()] { return store->read(item); };
  co_return co_await keychain(std::move(read));
}

async::Task<Result<void>> Session::keychain_write(std::string refresh_token) {
  auto write = [store = credentials_, item = keychain_item(), secret = std::move(refresh_token)] {
    return store->write(item, secret);
  };
  co_return co_await keychain(std::move(write));
}

async::Task<Result<void>> Session::keychain_delete() {
  auto remove = [store = credentials_, item = keychain_item()] { return store->remove(item); };
  auto removed = co_await keychain(std::move(remove));
  // A missing item counts as deleted.
  if (!removed) co_return std::move(removed).error();
  co_return Result<void>();
}

}  // namespace quillmor::account
