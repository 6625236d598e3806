#pragma once
// "launch.log": where the game's standard output and error go, emptied at every launch.

#include <filesystem>

#include "base/error/error.h"
#include "base/error/result.h"
#include "platform/output_file.h"

namespace quillmor::game::launch {

// ".quillmor/logs/launch.log" inside the game folder.
std::filesystem::path launch_log_path(const std::filesystem::path& game_dir);

// Creates the folder with any missing parents and opens the log afresh. A failure is written as
// a storage diagnostic and answered "disk_full" or "storage_unavailable".
Result<platform::OutputFile> open_launch_log(const std::filesystem::path& game_dir);

}  // namespace quillmor::game::launch
