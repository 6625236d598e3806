#pragma once
// The download context of one preparation, borrowed by every download of it.

#include <chrono>
#include <memory>

#include "async/watch.h"
#include "http/client.h"
#include "install/files/game_folders.h"
#include "install/limiter.h"
#include "install/progress.h"
#include "platform/folder.h"

namespace quillmor::install {

struct Transfer {
  // The download client: no redirects, read time-out 30 s, no total time-out.
  std::shared_ptr<http::Client> client;
  // The game directory's folders, shared with the work on the pool for blocking calls.
  std::shared_ptr<files::GameFolders> folders;
  // ".quillmor/tmp" of the game directory, created empty by the preparation and kept open for
  // it: the part files, the runtime archive and its staging folder.
  std::shared_ptr<const platform::Folder> temp;
  async::WatchFlag::Receiver cancel;
  async::WatchFlag::Receiver pause;
  // Shared by every download of the process, so the limit applies to their sum.
  Limiter& limiter;
  Reporter& reporter;
  // The wait before a download's second attempt; the third waits twice as long.
  std::chrono::milliseconds retry_wait{1000};
};

}  // namespace quillmor::install
