#pragma once
// The lock on one game directory that keeps two launcher processes from preparing it at once:
// each would otherwise remove and replace what the other has just placed.

#include <filesystem>

#include "base/error/error.h"
#include "base/error/result.h"
#include "platform/file_lock.h"

namespace quillmor::install {

// The lock file beside the game directory: "<game directory>.lock".
std::filesystem::path game_lock_file(const std::filesystem::path& game_dir);

// Takes the lock without waiting, creating the folder that holds the game directory when it is
// missing. "game_busy" while another process (or another preparation) holds it. A link, a folder
// or anything else that is not a regular file at the lock file's name would otherwise stop every
// preparation until the user removed it, so it is replaced by a fresh lock file; a link is never
// followed. A lock file that cannot be opened is a storage failure.
Result<platform::FileLock> lock_game_dir(const std::filesystem::path& game_dir);

}  // namespace quillmor::install
