/*
 * Builds the pieces the session tests share: an in-memory credential store whose calls can be
 * forced to fail, a Config that points only the API at a test server, and a Session built from
 * them. The store keys items by service and account under a mutex; the failure switches and the
 * call counters are atomics, read without the lock.
 */
#include "support/session_support.h"

#include <stdexcept>

namespace quillmor::testing {
namespace {

// The newline keeps pairs apart: ("a","bc") and ("ab","c") give different keys.
std::string key_of(std::string_view service, std::string_view account) {
  return std::string(service) + "\n" + std::string(account);
}

platform::CredentialError refused() { return {"the test store refuses this call"}; }

}  // namespace

Result<std::optional<std::string>, platform::CredentialError> MemoryStore::read(const platform::CredentialItem& item) {
  // Counted before the failure check, so refused calls are counted too.
  ++reads;
  if (fail_reads) return refused();
  std::lock_guard lock(mutex_);
  auto it = items_.find(key_of(item.service, item.account));
  // A missing item is a success with no value, not an error.
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void, platform::CredentialError> MemoryStore::write(const platform::CredentialItem& item,
                                                           std::string_view secret) {
  ++writes;
  if (fail_writes) return refused();
  std::lock_guard lock(mutex_);
  items_[key_of(item.service, item.account)] = std::string(secret);
  return {};
}

Result<bool, platform::CredentialError> MemoryStore::remove(const platform::CredentialItem& item) {
  ++removes;
  if (fail_removes) return refused();
  std::lock_guard lock(mutex_);
  // True only if an item was there to remove.
  return items_.erase(key_of(item.service, item.account)) > 0;
}

// Looks only under kKeychainService, the service the test helpers use.
std::optional<std::string> MemoryStore::secret(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(key_of(kKeychainService, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryStore::put(const std::string& account, std::string secret) {
  std::lock_guard lock(mutex_);
  items_[key_of(kKeychainService, account)] = std::move(secret);
}

config::Config config_for(const std::string& api_url) {
  // Ports 1 and 2 are placeholders for endpoints the tests never contact.
  auto config = config::from_settings("staging", "https://127.0.0.1:1", api_url, "https://127.0.0.1:2");
  if (!config) throw std::runtime_error(config.error());
  return std::move(*config);
}

std::shared_ptr<account::Session> make_session(async::Runtime& runtime, const std::string& api_url,
                                               std::shared_ptr<platform::CredentialStore> store,
                                               std::function<account::Instant()> clock,
                                               std::optional<http::Milliseconds> request_timeout,
                                               std::optional<http::Milliseconds> revoke_timeout) {
  account::Session::Options options;
  options.credentials = std::move(store);
  options.clock = std::move(clock);
  options.request_timeout = request_timeout;
  options.revoke_timeout = revoke_timeout;
  auto session =
      account::Session::create(runtime.executor(), config_for(api_url), "Quillmor-Launcher/test", std::move(options));
  // Failures throw so that a test stops at setup instead of carrying on with an empty session.
  if (!session) throw std::runtime_error(session.error());
  return std::move(*session);
}

}  // namespace quillmor::testing
