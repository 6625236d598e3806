#pragma once
// The lock on one game directory that keeps two launcher processes from preparing it at once:
// each would otherwise remove and replace what the other has just placed.

#include <filesystem>
#include <optional>

#include "async/asio.h"
#include "async/watch.h"
#include "base/error/error.h"
#include "base/error/result.h"
#include "platform/file_lock.h"

namespace quillmor::install {

// The lock file beside the game directory: "<game directory>.lock".
std::filesystem::path game_lock_file(const std::filesystem::path& game_dir);

// Blocking. One try at the lock, creating the folder that holds the game directory when it is
// missing. "game_busy" while another process (or another preparation) holds it. A link, a folder
// or anything else that is not a regular file at the lock file's name would otherwise stop every
// preparation until the user removed it, so it is replaced by a fresh lock file; a link is never
// followed. So is a lock file of the user's own that its permissions keep from being written,
// once no other process holds it. None while another process replaces such an entry in that
// folder: a later try may succeed. A lock file that cannot be opened or replaced (another
// user's read-only one among them) is a storage failure.
Result<std::optional<platform::FileLock>> try_lock_game_dir(const std::filesystem::path& game_dir);

// The lock as a preparation takes it: tries on the pool for blocking calls, again after a short
// wait for as long as another process replaces an entry in the folder, until `cancel` is set
// ("install_cancelled").
async::Task<Result<platform::FileLock>> lock_game_dir(std::filesystem::path game_dir,
                                                      async::WatchFlag::Receiver cancel);

}  // namespace quillmor::install
