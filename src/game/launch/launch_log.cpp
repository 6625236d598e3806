#include "game/launch/launch_log.h"

#include <system_error>

#include "platform/storage_error.h"

namespace quillmor::game::launch {

std::filesystem::path launch_log_path(const std::filesystem::path& game_dir) {
  return game_dir / ".quillmor" / "logs" / "launch.log";
}

Result<platform::OutputFile> open_launch_log(const std::filesystem::path& game_dir) {
  const auto path = launch_log_path(game_dir);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return platform::storage_error(platform::IoError::from(error));
  auto file = platform::OutputFile::create_or_truncate(path);
  if (!file) return platform::storage_error(platform::IoError::from(file.error()));
  return std::move(file).value();
}

}  // namespace quillmor::game::launch
