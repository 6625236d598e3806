#include "install/game_lock.h"

#include <system_error>
#include <utility>

#include "base/error/codes.h"
#include "platform/directory.h"
#include "platform/storage_error.h"

namespace quillmor::install {

std::filesystem::path game_lock_file(const std::filesystem::path& game_dir) {
  std::filesystem::path file = game_dir;
  file += ".lock";
  return file;
}

Result<platform::FileLock> lock_game_dir(const std::filesystem::path& game_dir) {
  const std::filesystem::path file = game_lock_file(game_dir);
  if (file.has_parent_path()) {
    if (auto error = platform::make_directories(file.parent_path())) {
      return platform::storage_error(platform::IoError::from(error));
    }
  }
  auto taken = platform::FileLock::try_lock_replacing(file);
  if (!taken) return platform::storage_error(platform::IoError::from(taken.error()));
  if (!taken->has_value()) return Error(error::codes::kGameBusy);
  return std::move(**taken);
}

}  // namespace quillmor::install
