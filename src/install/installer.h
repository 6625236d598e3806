#pragma once
// The installer: owner of the game directory and of the controls of the one preparation that may
// run at a time (cancel and pause flags, the install lock, the download speed limiter).

#include <filesystem>
#include <memory>
#include <string>

#include "async/try_permit.h"
#include "async/watch.h"
#include "http/client.h"
#include "install/download/limiter.h"

namespace quillmor::install {

class Installer {
 public:
  Installer(std::shared_ptr<http::Client> client, std::filesystem::path game_dir);
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  const std::filesystem::path game_dir;
  // The public asset host: scheme and host, no path, no trailing "/".
  const std::string asset_base;
  const std::shared_ptr<http::Client> client;
  async::WatchFlag cancel{false};
  async::WatchFlag pause{false};
  // Held for a whole preparation; only ever tried.
  async::TryPermit lock;
  download::Limiter limiter;
};

}  // namespace quillmor::install
