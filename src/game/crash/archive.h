#pragma once
// The crash-report archive: the tail of every listed file, redacted, in an in-memory zip.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "base/error/result.h"
#include "game/crash/crash_file.h"

namespace quillmor::game::crash {

// The largest archive the web API takes.
inline constexpr std::uint64_t kMaxArchiveSize = 10 * 1024 * 1024;

// One entry per file, in order, named with its list name and holding its last 2 MiB with the
// home folder (when known) and the user-name and home settings redacted. A file that cannot be
// read fails the whole archive through the storage-error mapping ("storage_unavailable" or
// "disk_full"); a zip writer failure is "unexpected"; an archive longer than `limit` is
// "crash_report_too_large". Blocking.
Result<std::string> archive(const std::vector<CrashFile>& files, const std::optional<std::filesystem::path>& home,
                            std::uint64_t limit = kMaxArchiveSize);

}  // namespace quillmor::game::crash
