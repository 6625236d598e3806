#include "game/crash/sources.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "base/text/utf8.h"
#include "platform/directory.h"
#include "platform/file_status.h"
#include "platform/folder.h"

namespace quillmor::game::crash {
namespace {

namespace fs = std::filesystem;

Time modification_time(const platform::FileStatus& status) {
  const std::uint64_t ns = status.modification_time_ns;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
  return Time(std::chrono::duration_cast<Time::duration>(
      std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::min(ns, limit)))));
}

// Follows symbolic links.
std::optional<platform::FileStatus> status_of(const fs::path& path) {
  auto status = platform::status_of(path, platform::Links::Follow);
  if (!status) return std::nullopt;
  return *status;
}

std::optional<platform::FileStatus> own_status_of(const fs::path& path) {
  auto status = platform::status_of(path, platform::Links::NotFollowed);
  if (!status) return std::nullopt;
  return *status;
}

void admit(std::vector<CrashFile>& list, std::string name, const fs::path& path) {
  const auto status = status_of(path);
  if (!status || status->kind != platform::FileKind::Regular) return;
  const std::uint64_t length = status->size;
  list.push_back(CrashFile{std::move(name), path, std::min(length, kMaxFileSize)});
}

// The launcher's own log, reached through its folders: a link at ".quillmor", at
// ".quillmor/logs" or at the log itself leads to no file of the launcher's, and the log then
// counts as missing.
void admit_own_log(std::vector<CrashFile>& list, const fs::path& game_dir) {
  constexpr std::string_view kFolder = ".quillmor/logs";
  constexpr std::string_view kName = "launch.log";
  auto game = platform::Folder::open(game_dir);
  if (!game) return;
  auto folder = game->open_real_path(kFolder);
  if (!folder) return;
  auto status = folder->status(kName);
  if (!status || !*status || (*status)->kind != platform::FileKind::Regular) return;
  list.push_back(
      CrashFile{std::string(kName), fs::path(kFolder) / kName, std::min((*status)->size, kMaxFileSize), game_dir});
}

std::string text_name(const fs::path& path) { return text::lossy_utf8(path.filename().native()); }

bool named(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.starts_with(prefix) && name.ends_with(suffix);
}

}  // namespace

Time cutoff(const Run& run) {
  constexpr auto margin = std::chrono::seconds(2);
  if (run.started < Time::min() + margin) return run.started;
  return run.started - margin;
}

std::optional<Found> newest(const fs::path& dir, const NameRule& rule, Time after) {
  const auto listing = platform::list_directory_past_errors(dir);
  if (!listing) return std::nullopt;
  return newest_listed(dir, *listing, rule, after);
}

std::optional<Found> newest_listed(const fs::path& dir, const std::vector<platform::ListedEntry>& listing,
                                   const NameRule& rule, Time after) {
  std::optional<Found> best;
  for (const auto& entry : listing) {
    if (!entry) continue;
    const fs::path path = dir / entry->name;
    if (!rule(text_name(path))) continue;
    const auto status = own_status_of(path);
    if (!status || status->kind != platform::FileKind::Regular) continue;
    const Time modified = modification_time(*status);
    if (modified < after) continue;
    // Later entries win ties.
    if (!best || modified >= best->modified) best = Found{path, modified};
  }
  return best;
}

std::vector<CrashFile> files(const Run& run) {
  const Time after = cutoff(run);
  std::vector<CrashFile> list;

  const auto is_crash_report = [](std::string_view name) { return named(name, "crash-", ".txt"); };
  if (auto found = newest(run.game_dir / "crash-reports", is_crash_report, after)) {
    admit(list, "crash-reports/" + text_name(found->path), found->path);
  }

  const fs::path latest = run.game_dir / "logs" / "latest.log";
  if (const auto status = status_of(latest); status && modification_time(*status) >= after) {
    admit(list, "logs/latest.log", latest);
  }

  const auto is_fatal_error_log = [](std::string_view name) { return named(name, "hs_err_pid", ".log"); };
  if (auto found = newest(run.game_dir, is_fatal_error_log, after)) admit(list, text_name(found->path), found->path);

  // The launcher empties this log at every launch, so whatever it holds is this run's.
  admit_own_log(list, run.game_dir);
  return list;
}

}  // namespace quillmor::game::crash
