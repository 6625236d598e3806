#pragma once
// The user's credential store: secrets that the operating system keeps for the user, found by
// service and account. On macOS that is a generic-password item of the keychain; on Linux an
// item of the Secret Service with "service" and "account" attributes of the same values.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/result.h"

namespace quillmor::platform {

struct CredentialItem {
  std::string service;
  std::string account;
};

struct CredentialError {
  std::string message;  // for diagnostics; never holds a secret
};

// Every call blocks its thread, so callers run it on the pool for blocking calls. A store that
// is locked can wait for the user at a prompt for ever while the caller holds a lock, so every
// call gives up at the store's time limit; running over it is a CredentialError like any other
// failure. A call that gave up leaves nothing behind that can block a thread or write later.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret, or none when there is no such item.
  virtual Result<std::optional<std::string>, CredentialError> read(const CredentialItem& item) = 0;
  // Creates the item or replaces its secret.
  virtual Result<void, CredentialError> write(const CredentialItem& item, std::string_view secret) = 0;
  // True when an item was removed, false when there was none.
  virtual Result<bool, CredentialError> remove(const CredentialItem& item) = 0;
};

inline constexpr std::chrono::milliseconds kCredentialTimeLimit{30'000};

// The user's own store, opened afresh by every call.
std::shared_ptr<CredentialStore> system_credential_store(std::chrono::milliseconds time_limit = kCredentialTimeLimit);

}  // namespace quillmor::platform
