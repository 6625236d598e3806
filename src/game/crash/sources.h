#pragma once
// Which files make up the crash report of a run: the game's newest crash report, its latest
// log, the Java runtime's newest fatal-error log, each only when written since the run began,
// and the launcher's log of the game's output.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "game/crash/crash_file.h"
#include "game/crash/run.h"
#include "platform/directory.h"

namespace quillmor::game::crash {

using Time = std::chrono::system_clock::time_point;

// A file belongs to a run when it was modified at or after this: 2 s before the run started
// (the clocks of a file system and the launcher may differ a little), or the start itself when
// that cannot be represented.
Time cutoff(const Run& run);

struct Found {
  std::filesystem::path path;
  Time modified;
};

using NameRule = std::function<bool(std::string_view name)>;

// The regular file in `dir` (not a symbolic link) with the latest modification time at or after
// `after` whose name satisfies `rule`; of equal times the one listed later. None when there is
// none or the folder cannot be listed.
std::optional<Found> newest(const std::filesystem::path& dir, const NameRule& rule, Time after);
// The same over a listing of `dir` already read: entries that could not be read are skipped.
std::optional<Found> newest_listed(const std::filesystem::path& dir, const std::vector<platform::ListedEntry>& listing,
                                   const NameRule& rule, Time after);

// The files to offer for the run, in the order crash report, latest log, fatal-error log,
// launch log. Never fails: what cannot be read is left out.
std::vector<CrashFile> files(const Run& run);

}  // namespace quillmor::game::crash
