#pragma once
// The installer: owner of the game directory and of the controls of the one preparation that may
// run at a time (cancel and pause flags, the install lock, the download speed limiter).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/asio.h"
#include "async/try_permit.h"
#include "async/watch.h"
#include "error/result.h"
#include "http/client.h"
#include "install/download/limiter.h"

namespace quillmor::install {

struct Target;
namespace files {
struct VerifiedIndex;
}
namespace download {
struct Transfer;
}

class Installer {
 public:
  Installer(std::shared_ptr<http::Client> client, std::filesystem::path game_dir);
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Downloads `targets` (each with a URL), at most 8 at a time inside the calling task, and
  // records every verified file in `index`. The first failure ends the batch: targets not yet
  // started never start, and the downloads in flight are abandoned (their part files stay in the
  // temporary directory, which the preparation wipes).
  static async::Task<Result<void>> download_all(download::Transfer& transfer, std::vector<Target> targets,
                                                files::VerifiedIndex& index);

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

// The bodies of the commands that only change the installer's controls. They complete at once,
// whether or not a preparation runs; a flag set while none runs is cleared by the next one.
void cancel_install(Installer& installer);
void pause_install(Installer& installer, bool paused);
// None (the page's null) and 0 both mean no limit.
void set_download_limit(Installer& installer, std::optional<std::uint64_t> bytes_per_second);

}  // namespace quillmor::install
