#pragma once
// "launch.log": where the game's standard output and error go, emptied at every launch.

#include <filesystem>
#include <string_view>

#include "base/error/error.h"
#include "base/error/result.h"
#include "platform/output_file.h"

namespace quillmor::game::launch {

// The log's folder relative to the game folder, and its name in it.
inline constexpr std::string_view kLaunchLogFolder = ".quillmor/logs";
inline constexpr std::string_view kLaunchLogName = "launch.log";

// ".quillmor/logs/launch.log" inside the game folder.
std::filesystem::path launch_log_path(const std::filesystem::path& game_dir);

// Blocking. Creates the folder with any missing parents and opens the log afresh, through the
// folders opened one from another on the way. No link below the game folder is followed: one
// where a folder of the log's belongs is replaced by a folder, and one at the log's name by a new
// file. A failure, a file where a folder belongs included, is written as a storage diagnostic and
// answered "disk_full" or "storage_unavailable".
Result<platform::OutputFile> open_launch_log(const std::filesystem::path& game_dir);

}  // namespace quillmor::game::launch
