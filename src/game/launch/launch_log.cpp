#include "game/launch/launch_log.h"

#include "platform/folder.h"
#include "platform/storage_error.h"

namespace quillmor::game::launch {

std::filesystem::path launch_log_path(const std::filesystem::path& game_dir) {
  return game_dir / kLaunchLogFolder / kLaunchLogName;
}

Result<platform::OutputFile> open_launch_log(const std::filesystem::path& game_dir) {
  auto game = platform::Folder::make(game_dir);
  if (!game) return platform::storage_error(game.error());
  auto folder = game->make_real_path(kLaunchLogFolder, platform::InTheWay::Refused);
  if (!folder) return platform::storage_error(folder.error());
  auto file = platform::OutputFile::create_or_truncate(*folder, kLaunchLogName);
  if (!file) return platform::storage_error(file.error());
  return std::move(file).value();
}

}  // namespace quillmor::game::launch
