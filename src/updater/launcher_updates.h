#pragma once
// The self-update state: where the update description lives, the update the last successful
// check found, and whether self-update is on at all.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_manifest.h"
#include "config/config.h"
#include "error/result.h"
#include "url/url.h"

namespace quillmor::updater {

// An update as the self-update component describes it.
struct Update {
  std::string version;    // the version text the update description announced
  std::string url;        // where the new bundle is downloaded from
  std::string signature;  // the bundle's signature, checked by the component

  friend bool operator==(const Update&, const Update&) = default;
};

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

class LauncherUpdates {
 public:
  // The endpoint is "{CDN URL without trailing /}/launcher/stable/latest.json". It always
  // parses once Config has accepted the CDN URL; if it did not, start-up stops with
  // "CDN URL is validated in config".
  static Result<std::shared_ptr<LauncherUpdates>, std::string> create(const config::Config& config,
                                                                      std::string_view public_key);
  LauncherUpdates(const LauncherUpdates&) = delete;
  LauncherUpdates& operator=(const LauncherUpdates&) = delete;

  const url::Url endpoint;
  PendingUpdate pending;
  // The public key is not blank.
  const bool enabled;

 private:
  LauncherUpdates(url::Url endpoint, bool enabled);
};

// The self-update component's "pubkey" setting when it is a JSON string; empty text when the
// settings are missing, lack the key, or hold another JSON type.
std::string pubkey(const app::AppManifest& manifest);

}  // namespace quillmor::updater
