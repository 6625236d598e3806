#pragma once
// Bringing the game directory in line with a release channel: the shared body of prepare_game
// and play, and the body of prepare_game itself.

#include <nlohmann/json.hpp>

#include "app/outbox.h"
#include "async/asio.h"
#include "error/error.h"
#include "error/result.h"
#include "manifest/schema.h"

namespace quillmor::install {
class Installer;
}
namespace quillmor::launch {
class Game;
}
namespace quillmor::manifest {
class ReleaseSource;
}

namespace quillmor::commands {

// What prepare_game answers: the release and its component versions.
struct ReleaseInfo {
  std::string release_id;
  manifest::schema::Components components;

  // {"releaseId":...,"components":{"minecraft","fabricLoader","fabricApi","mod","java"}}
  nlohmann::ordered_json to_json() const;
};

// Resets the installer's cancel and pause flags, resolves the channel to a verified manifest and
// prepares the game directory for it, sending progress on `progress`. The manifest.
async::Task<Result<manifest::schema::ReleaseManifest>> prepare(manifest::ReleaseSource& source,
                                                                install::Installer& installer,
                                                                manifest::schema::Channel channel, bool full_check,
                                                                app::ProgressChannel progress);

// The command: only while no other preparation, launch or update holds the game ("game_busy")
// and no game runs ("game_running").
async::Task<Result<ReleaseInfo>> prepare_game(manifest::ReleaseSource& source, install::Installer& installer,
                                              launch::Game& game, manifest::schema::Channel channel, bool full_check,
                                              app::ProgressChannel progress);

}  // namespace quillmor::commands
