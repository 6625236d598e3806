#pragma once
// The self-update state: where the update description lives, the update the last successful
// check found, whether self-update is on at all, the component that does the work, and what a
// requested restart keeps held until the process is replaced.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "async/asio.h"
#include "async/try_permit.h"
#include "base/config/config.h"
#include "base/error/result.h"
#include "base/url/url.h"
#include "bridge/app_manifest.h"
#include "game/game.h"
#include "updater/self_update.h"
#include "updater/update.h"

namespace quillmor::updater {

// The update kept between a check and its install, behind a plain mutex that is held only to
// read, take or store it, never across the network.
class PendingUpdate {
 public:
  PendingUpdate() = default;
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;

  // A successful check's result replaces what was kept; none clears an older update.
  void replace(std::optional<Update> update);
  // Takes the update out when its version is byte for byte `version`; otherwise leaves
  // everything as it was and answers none.
  std::optional<Update> take_matching(std::string_view version);
  // Puts an update back whose install failed, unless a newer check has stored another.
  void restore_if_empty(Update update);

 private:
  std::mutex mutex_;
  std::optional<Update> update_;
};

// Held from the restart request until the process is replaced: the game permit, so that no
// preparation or game starts in those moments, and the token lock, so that no refresh is cut
// off halfway and a rotated refresh token is never lost. Members go in reverse order, each
// before the object it points into.
struct RestartHold {
  std::shared_ptr<game::Game> game;
  std::optional<async::TryPermit::Guard> permit;
  std::shared_ptr<account::Session> session;
  std::optional<account::Session::LockedTokens> tokens;
};

// What the self-update component needs of the running launcher.
struct Environment {
  async::Executor executor;
  std::string own_version;
  std::optional<std::filesystem::path> executable;
  std::string user_agent;
  std::string extra_ca_file;
};

class LauncherUpdates {
 public:
  // The endpoint is "{CDN URL without trailing /}/launcher/stable/latest.json". It always
  // parses once Config has accepted the CDN URL; if it did not, start-up stops with
  // "CDN URL is validated in config". A key that is not blank but not a minisign public key
  // (which the build refuses) or a client that cannot be built also stop start-up. The download
  // an earlier run left beside the executable is removed here, before any check.
  static Result<std::shared_ptr<LauncherUpdates>, std::string> create(const config::Config& config,
                                                                      std::string_view public_key,
                                                                      Environment environment);
  LauncherUpdates(const LauncherUpdates&) = delete;
  LauncherUpdates& operator=(const LauncherUpdates&) = delete;

  const url::Url endpoint;
  PendingUpdate pending;
  // The public key is not blank.
  const bool enabled;
  // Present when enabled.
  const std::unique_ptr<SelfUpdate> component;

  // Keeps `hold` until the process ends (or is replaced).
  void hold_until_restart(RestartHold hold);

 private:
  LauncherUpdates(url::Url endpoint, std::unique_ptr<SelfUpdate> component);

  std::mutex restart_mutex_;
  std::optional<RestartHold> restart_;
};

// The self-update component's "pubkey" setting when it is a JSON string; empty text when the
// settings are missing, lack the key, or hold another JSON type.
std::string pubkey(const bridge::AppManifest& manifest);

// True when `key` is empty or only white space: self-update is off.
bool is_blank(std::string_view key);

}  // namespace quillmor::updater
