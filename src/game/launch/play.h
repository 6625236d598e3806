#pragma once
// The play command's body: from a verified game folder to a running game with its ticket broker,
// handed to a watcher that deals with its end. It answers as soon as the game has started.

#include <functional>
#include <memory>
#include <string>

#include "async/asio.h"
#include "base/error/result.h"
#include "bridge/outbox.h"
#include "game/crash/crash_reports.h"
#include "game/game.h"
#include "platform/app_handle.h"
#include "release/schema.h"

namespace quillmor::install {
class Installer;
}
namespace quillmor::release {
class ReleaseSource;
}
namespace quillmor::account {
class Session;
}

namespace quillmor::game::launch {

// The shared preparation with the full check off and the page's progress channel; the verified
// manifest of the release to start.
using Prepare = std::function<async::Task<Result<release::schema::ReleaseManifest>>()>;
// Clears the hidden flag and brings the main window forward (the window helper of the shell).
using BringForward = std::function<void(platform::AppHandle&, game::Game&)>;

struct PlayContext {
  release::ReleaseSource& source;
  install::Installer& installer;
  std::shared_ptr<account::Session> session;
  // Held by the game's watcher for as long as the game runs, which may be longer than the
  // launcher's own state.
  std::shared_ptr<game::Game> game;
  std::shared_ptr<game::crash::CrashReports> reports;
  std::string launcher_version;
  BringForward bring_forward;
};

// "game_busy" while another preparation, launch or update runs, "game_running" while a game
// process exists; otherwise the codes of the preparation, the web API and the start itself.
async::Task<Result<void>> play(PlayContext context, release::schema::Channel channel, bridge::ProgressChannel progress,
                               Prepare prepare);

}  // namespace quillmor::game::launch
