#pragma once
// The one signed-in session: the endpoint configuration, the HTTP client of every web-API call,
// and the token state behind one asynchronous lock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "async/fifo_mutex.h"
#include "config/config.h"
#include "error/result.h"
#include "http/client.h"

namespace quillmor::session {

struct Tokens {
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> access;
  std::optional<std::string> refresh;
};

class Session {
 public:
  // The session client cannot be built: start-up stops with "failed to build HTTP client".
  static Result<std::shared_ptr<Session>, std::string> create(async::Executor executor, config::Config config,
                                                              std::string user_agent);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const config::Config config;
  // "refresh-token " followed by the API URL without trailing slashes.
  const std::string keychain_account;
  const std::shared_ptr<http::Client> client;

 private:
  Session(config::Config config, std::string keychain_account, std::shared_ptr<http::Client> client);

  async::FifoMutex tokens_lock_;
  Tokens tokens_;  // guarded by tokens_lock_
};

}  // namespace quillmor::session
