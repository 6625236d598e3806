#pragma once
// A real Secret Service for tests: a private D-Bus session bus for the test process, and on it
// gnome-keyring-daemon with an unlocked login keyring of its own, or a peer that owns the
// service's name and never answers.
//
// libsecret always talks to the session bus named by DBUS_SESSION_BUS_ADDRESS, through one
// connection that GLib shares in the whole process. So the bus is started once per process,
// before anything in it touches D-Bus, and the process keeps that shared connection open (and
// tells GLib not to end the process when it closes) until the process exits.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "support/temp_dir.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quillmor::testing {

class PrivateSessionBus {
 public:
  // The bus of this process, started on first use; null (with the reason in `why`) when the
  // machine cannot run one.
  static PrivateSessionBus* get(std::string* why = nullptr);

  const std::string& address() const { return address_; }
  bool has_owner(std::string_view name) const;
  // Waits (generously) until `name` is owned, or no longer owned; false if it never happens.
  bool wait_for_owner(std::string_view name, bool owned) const;

  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  ~PrivateSessionBus();

 private:
  PrivateSessionBus() = default;
  TempDir directory_;
  std::string address_;
  pid_t daemon_ = -1;
  GDBusConnection* shared_ = nullptr;
};

// gnome-keyring-daemon serving the Secret Service on the private bus; stopped when destroyed.
// Its keyring files live in `home`, so a second daemon on the same folder finds what the first
// one stored.
class KeyringDaemon {
 public:
  static std::unique_ptr<KeyringDaemon> start(PrivateSessionBus& bus, const std::filesystem::path& home,
                                              std::string* why = nullptr);
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

 private:
  KeyringDaemon(PrivateSessionBus& bus, pid_t pid) : bus_(bus), pid_(pid) {}
  PrivateSessionBus& bus_;
  pid_t pid_;
};

// Owns the Secret Service's bus name and lets every call to it go unanswered.
class SilentSecretService {
 public:
  static std::unique_ptr<SilentSecretService> start(PrivateSessionBus& bus, std::string* why = nullptr);
  ~SilentSecretService();
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

 private:
  SilentSecretService(PrivateSessionBus& bus, GDBusConnection* connection) : bus_(bus), connection_(connection) {}
  PrivateSessionBus& bus_;
  GDBusConnection* connection_;
};

inline constexpr std::string_view kSecretServiceName = "org.freedesktop.secrets";

}  // namespace quillmor::testing
