#pragma once
// The one signed-in session: the endpoint configuration, the HTTP client of every web-API call,
// and the token state behind one asynchronous lock.
//
// The launcher is a public OAuth client ("launcher", no secret). It keeps a cached access token
// and the refresh token in memory, and the refresh token also in the user's credential store so
// that the user stays signed in across restarts. The token lock is granted in request order and
// held across every refresh, code exchange and credential-store call, so at most one refresh is
// in flight and a rotated refresh token is stored before anybody else can look.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/tokens.h"
#include "async/fifo_mutex.h"
#include "base/config/config.h"
#include "base/error/error.h"
#include "base/error/result.h"
#include "base/json/strict.h"
#include "http/client.h"
#include "platform/credentials.h"

namespace quillmor::account {

// The name/value pairs of a form body, sent in this order.
using Form = std::vector<std::pair<std::string, std::string>>;

class Session {
 public:
  // What start-up leaves at its defaults and tests replace.
  struct Options {
    std::shared_ptr<platform::CredentialStore> credentials;  // null: the user's own store
    std::function<Instant()> clock;                          // null: the monotonic clock
    std::optional<http::Milliseconds> request_timeout;       // null: 30 s per request
    std::optional<http::Milliseconds> revoke_timeout;        // null: 5 s per revocation
  };

  // The token state, held under the token lock for as long as this object lives.
  class LockedTokens {
   public:
    Tokens& operator*() const { return *tokens_; }
    Tokens* operator->() const { return tokens_; }

   private:
    friend class Session;
    LockedTokens(async::FifoMutex::Guard guard, Tokens& tokens) : guard_(std::move(guard)), tokens_(&tokens) {}
    async::FifoMutex::Guard guard_;
    Tokens* tokens_;
  };

  // The session client cannot be built: start-up stops with "failed to build HTTP client".
  static Result<std::shared_ptr<Session>, std::string> create(async::Executor executor, config::Config config,
                                                              std::string user_agent);
  static Result<std::shared_ptr<Session>, std::string> create(async::Executor executor, config::Config config,
                                                              std::string user_agent, Options options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const config::Config config;
  // "refresh-token " followed by the API URL without trailing slashes.
  const std::string keychain_account;
  const std::shared_ptr<http::Client> client;

  // Waits for the token lock (in request order).
  async::Task<LockedTokens> lock_tokens();

  // The current access token, refreshed when the cached one has expired; none when signed out.
  // "invalid_grant" means the refresh token was refused and is forgotten everywhere; any other
  // failure keeps it.
  async::Task<Result<std::optional<std::string>>> access_token();

  // One call of the token endpoint. The caller holds the token lock.
  async::Task<Result<TokenResponse>> token_request(const LockedTokens& tokens, Form form);

  // Caches the answer's access token and keeps its refresh token, in memory and in the
  // credential store; when the store cannot take it, in memory only. Never fails.
  async::Task<void> store(LockedTokens& tokens, TokenResponse answer);

  // Forgets the cached access token if it is still `token`, the one the web API refused.
  async::Task<void> reject(std::string token);

  // The authorization-code grant of a browser sign-in (PKCE): on success the session is signed
  // in, its refresh token kept in memory and in the credential store.
  async::Task<Result<void>> exchange_code(std::string code, std::string verifier, std::string redirect_uri);

  // Forgets the tokens in memory and in the credential store, then asks the server to revoke
  // every refresh token it found (within the revocation limit each, the answers ignored). Signed
  // out in memory whatever the store reports; its failure is the result.
  async::Task<Result<void>> sign_out();

  // The credential-store item of this session; every failure is "keychain_unavailable".
  async::Task<Result<std::optional<std::string>>> keychain_read();
  async::Task<Result<void>> keychain_write(std::string refresh_token);
  async::Task<Result<void>> keychain_delete();

 private:
  Session(config::Config config, std::string keychain_account, std::shared_ptr<http::Client> client,
          std::shared_ptr<platform::CredentialStore> credentials, std::function<Instant()> clock,
          http::Milliseconds revoke_timeout);

  template <class Operation>
  async::Task<Result<typename std::invoke_result_t<Operation&>::value_type>> keychain(Operation operation);

  platform::CredentialItem keychain_item() const;
  Instant now() const { return clock_(); }

  const std::shared_ptr<platform::CredentialStore> credentials_;
  const std::function<Instant()> clock_;
  const http::Milliseconds revoke_timeout_;
  async::FifoMutex tokens_lock_;
  Tokens tokens_;  // guarded by tokens_lock_
};

}  // namespace quillmor::account
