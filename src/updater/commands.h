#pragma once
// check_update and install_update. The self-update component that downloads, verifies and swaps
// the application bundle is not part of this build: with the blank update key of test and
// development builds self-update is off, and an enabled key meets a component that is missing,
// which is reported like any other failure of the shell.

#include <string_view>

#include <nlohmann/json.hpp>

#include "async/asio.h"
#include "error/error.h"
#include "error/result.h"
#include "launch/game.h"
#include "updater/launcher_updates.h"

namespace quillmor::updater {

// `UpdateInfo` {version}, or null when there is no update (or self-update is off).
async::Task<Result<nlohmann::ordered_json>> check_update(LauncherUpdates& updates);

// Null once the update is installed and a restart requested, or the Error.
async::Task<Result<void>> install_update(LauncherUpdates& updates, launch::Game& game, std::string_view version);

// Logs "launcher update: {}" with the failure's text and answers "update_failed".
Error component_failure(std::string_view text);

}  // namespace quillmor::updater
