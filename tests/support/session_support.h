#pragma once
// What the session tests share: running a task to its end, a clock the test moves, a credential
// store in memory whose calls can be made to fail, and a Session wired to a test web API.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "account/session.h"
#include "async/runtime.h"
#include "base/config/config.h"
#include "platform/credentials.h"
#include "support/run_task.h"

namespace quillmor::testing {

// A monotonic clock that only the test moves.
class ManualClock {
 public:
  account::Instant now() const { return account::Instant(std::chrono::nanoseconds(ticks_.load())); }
  void advance(std::chrono::nanoseconds by) { ticks_ += by.count(); }
  std::function<account::Instant()> function() {
    return [this] { return now(); };
  }

 private:
  // Far from the epoch, as a machine's monotonic clock is after some uptime.
  std::atomic<std::int64_t> ticks_{std::chrono::nanoseconds(std::chrono::hours(24 * 40)).count()};
};

// A credential store in memory.
class MemoryStore : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>, platform::CredentialError> read(const platform::CredentialItem& item) override;
  Result<void, platform::CredentialError> write(const platform::CredentialItem& item, std::string_view secret) override;
  Result<bool, platform::CredentialError> remove(const platform::CredentialItem& item) override;

  // What the item of `account` holds now.
  std::optional<std::string> secret(const std::string& account) const;
  void put(const std::string& account, std::string secret);

  std::atomic<bool> fail_reads{false};
  std::atomic<bool> fail_writes{false};
  std::atomic<bool> fail_removes{false};
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> removes{0};

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;  // by service + "\n" + account
};

constexpr std::string_view kKeychainService = "com.quillmor.launcher";

// The Config of a build whose API URL is `api_url` (the other endpoints are never contacted).
config::Config config_for(const std::string& api_url);

// A Session on `runtime` talking to `api_url`, with the given store and clock.
std::shared_ptr<account::Session> make_session(async::Runtime& runtime, const std::string& api_url,
                                               std::shared_ptr<platform::CredentialStore> store,
                                               std::function<account::Instant()> clock = {},
                                               std::optional<http::Milliseconds> request_timeout = {},
                                               std::optional<http::Milliseconds> revoke_timeout = {});

}  // namespace quillmor::testing
