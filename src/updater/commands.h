#pragma once
// check_update and install_update.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "async/asio.h"
#include "base/error/error.h"
#include "base/error/result.h"
#include "game/game.h"
#include "platform/app_handle.h"
#include "updater/launcher_updates.h"
#include "updater/progress.h"

namespace quillmor::updater {

// `UpdateInfo` {version}, or null when there is no update (or self-update is off).
async::Task<Result<nlohmann::ordered_json>> check_update(LauncherUpdates& updates);

// What install_update needs beyond the state it works on.
struct InstallContext {
  // Takes each progress record; one that cannot be delivered is dropped there.
  std::function<void(const UpdateProgress&)> send_progress;
  // The longest wait for a token refresh in flight before the restart is requested anyway.
  std::chrono::milliseconds token_wait{10'000};
};

// Null once the update is installed and a restart requested, or the Error. From then on the game
// permit and the session's token lock stay held until the process is replaced.
async::Task<Result<void>> install_update(LauncherUpdates& updates, std::shared_ptr<game::Game> game,
                                         std::shared_ptr<account::Session> session, platform::AppHandle& app,
                                         std::string version, InstallContext context);

}  // namespace quillmor::updater
