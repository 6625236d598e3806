#pragma once
// The play command's body: from a verified game folder to a running game with its ticket broker,
// handed to a watcher that deals with its end. It answers as soon as the game has started.

#include <functional>
#include <memory>
#include <string>

#include "app/outbox.h"
#include "async/asio.h"
#include "crash/crash_reports.h"
#include "error/result.h"
#include "launch/game.h"
#include "manifest/schema.h"
#include "platform/app_handle.h"

namespace quillmor::install {
class Installer;
}
namespace quillmor::manifest {
class ReleaseSource;
}
namespace quillmor::session {
class Session;
}

namespace quillmor::game::launch {

// The shared preparation with the full check off and the page's progress channel; the verified
// manifest of the release to start.
using Prepare = std::function<async::Task<Result<manifest::schema::ReleaseManifest>>()>;
// Clears the hidden flag and brings the main window forward (the window helper of the shell).
using BringForward = std::function<void(platform::AppHandle&, quillmor::launch::Game&)>;

struct PlayContext {
  manifest::ReleaseSource& source;
  install::Installer& installer;
  std::shared_ptr<session::Session> session;
  // Held by the game's watcher for as long as the game runs, which may be longer than the
  // launcher's own state.
  std::shared_ptr<quillmor::launch::Game> game;
  std::shared_ptr<quillmor::crash::CrashReports> reports;
  std::string launcher_version;
  BringForward bring_forward;
};

// "game_busy" while another preparation, launch or update runs, "game_running" while a game
// process exists; otherwise the codes of the preparation, the web API and the start itself.
async::Task<Result<void>> play(PlayContext context, manifest::schema::Channel channel, app::ProgressChannel progress,
                               Prepare prepare);

}  // namespace quillmor::game::launch
