#pragma once
// Bringing the game directory in line with a release channel: the shared body of prepare_game
// and play, and the body of prepare_game itself.

#include <nlohmann/json.hpp>

#include "async/asio.h"
#include "base/error/error.h"
#include "base/error/result.h"
#include "bridge/outbox.h"
#include "release/schema.h"

namespace quillmor::install {
class Installer;
}
namespace quillmor::game {
class Game;
}
namespace quillmor::release {
class ReleaseSource;
}

namespace quillmor::app::commands {

// What prepare_game answers: the release and its component versions.
struct ReleaseInfo {
  std::string release_id;
  release::schema::Components components;

  // {"releaseId":...,"components":{"minecraft","fabricLoader","fabricApi","mod","java"}}
  nlohmann::ordered_json to_json() const;
};

// Resets the installer's cancel and pause flags, resolves the channel to a verified manifest and
// prepares the game directory for it, sending progress on `progress`. The manifest.
async::Task<Result<release::schema::ReleaseManifest>> prepare(release::ReleaseSource& source,
                                                              install::Installer& installer,
                                                              release::schema::Channel channel, bool full_check,
                                                              bridge::ProgressChannel progress);

// The command: only while no other preparation, launch or update holds the game ("game_busy")
// and no game runs ("game_running").
async::Task<Result<ReleaseInfo>> prepare_game(release::ReleaseSource& source, install::Installer& installer,
                                              game::Game& game, release::schema::Channel channel, bool full_check,
                                              bridge::ProgressChannel progress);

}  // namespace quillmor::app::commands
