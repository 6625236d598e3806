#pragma once
// The download context of one preparation, borrowed by every download of it.

#include <chrono>
#include <filesystem>
#include <memory>

#include "async/watch.h"
#include "http/client.h"
#include "install/limiter.h"
#include "install/progress.h"

namespace quillmor::install {

struct Transfer {
  // The download client: no redirects, read time-out 30 s, no total time-out.
  std::shared_ptr<http::Client> client;
  const std::filesystem::path& game_dir;
  // ".quillmor/tmp" of the game directory, created empty by the preparation: the part files.
  const std::filesystem::path& temp_dir;
  async::WatchFlag::Receiver cancel;
  async::WatchFlag::Receiver pause;
  // Shared by every download of the process, so the limit applies to their sum.
  Limiter& limiter;
  Reporter& reporter;
  // The wait before a download's second attempt; the third waits twice as long.
  std::chrono::milliseconds retry_wait{1000};
};

}  // namespace quillmor::install
