#include "game/launch/launch_log.h"

#include <system_error>

#include "platform/real_folders.h"
#include "platform/storage_error.h"

namespace quillmor::game::launch {

namespace {

// The log's folder, relative to the game folder.
std::filesystem::path log_folder() { return std::filesystem::path(".quillmor") / "logs"; }

}  // namespace

std::filesystem::path launch_log_path(const std::filesystem::path& game_dir) {
  return game_dir / log_folder() / "launch.log";
}

Result<platform::OutputFile> open_launch_log(const std::filesystem::path& game_dir) {
  if (auto error = platform::make_real_folders(game_dir, log_folder(), platform::InTheWay::Refused)) {
    return platform::storage_error(platform::IoError::from(error));
  }
  auto file = platform::OutputFile::create_or_truncate(launch_log_path(game_dir));
  if (!file) return platform::storage_error(platform::IoError::from(file.error()));
  return std::move(file).value();
}

}  // namespace quillmor::game::launch
