#pragma once
// check_update and install_update.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "async/asio.h"
#include "error/error.h"
#include "error/result.h"
#include "launch/game.h"
#include "platform/app_handle.h"
#include "session/session.h"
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
async::Task<Result<void>> install_update(LauncherUpdates& updates, std::shared_ptr<launch::Game> game,
                                         std::shared_ptr<session::Session> session, platform::AppHandle& app,
                                         std::string version, InstallContext context);

}  // namespace quillmor::updater
