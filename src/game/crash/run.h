#pragma once
// One game run as recorded for crash reports.

#include <chrono>
#include <filesystem>
#include <string>

#include "game/ticket/launcher_info.h"

namespace quillmor::game::crash {

struct Run {
  std::filesystem::path game_dir;
  std::string game_version;  // the release's Minecraft version ("gameVersion")
  std::string mod_version;   // the release's own mod version ("modVersion")
  game::ticket::LauncherInfo launcher;
  // When the run was recorded. It identifies the run (compared to the nanosecond) and sets the
  // cutoff for the files that belong to it.
  std::chrono::system_clock::time_point started;

  friend bool operator==(const Run&, const Run&) = default;
};

}  // namespace quillmor::game::crash
