#pragma once
// The game directory: mapping a manifest's relative path into it, creating folders that never
// leave it, removing whatever stands in the way, and a cheap look at a file's size and time.
// All of these block; asynchronous callers run them on the pool for blocking calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage_error.h"

namespace quillmor::install::files {

// The game directory with each "/"-separated piece of `relative` appended as one component.
// Pure path arithmetic: callers pass relative paths that validation has accepted.
std::filesystem::path resolve(const std::filesystem::path& game_dir, std::string_view relative);

// Makes the game directory (following links to it) and every folder from it down to `path`'s
// parent exist as a real folder, replacing a file or a symbolic link that stands where a folder
// must be; no link below the game directory is followed. A parent outside the game directory
// is refused with "path outside the game directory".
platform::IoResult<void> ensure_parent_dirs(const std::filesystem::path& game_dir, const std::filesystem::path& path);

// The same for `folder` itself and every folder above it.
platform::IoResult<void> ensure_folder(const std::filesystem::path& game_dir, const std::filesystem::path& folder);

// The same for many folders at once, given relative to the game directory as resolve takes
// them: what stands in the way of a folder that several share is replaced once. A component
// that is empty, "." or ".." is refused with "path outside the game directory" before anything
// is made.
platform::IoResult<void> ensure_folders(const std::filesystem::path& game_dir, const std::vector<std::string>& folders);

// Whether every folder on the way down to each of `folders` (relative to the game directory, as
// resolve takes them) is a real folder or is not there: false when one is a symbolic link, a
// file or anything else. Looks, never changes anything.
platform::IoResult<bool> folders_are_real(const std::filesystem::path& game_dir,
                                          const std::vector<std::string>& folders);

// Removes whatever is at `path`, a folder with all its contents; a symbolic link itself, never
// what it points to, and never anything through a link inside. The folders above `path` are
// taken as they are: callers make them real first (ensure_parent_dirs).
platform::IoResult<void> remove_entry(const std::filesystem::path& path);

struct FileStat {
  std::uint64_t size = 0;
  // Nanoseconds since the Unix epoch; 0 for a time before it.
  std::uint64_t mtime = 0;
  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// Size and modification time of the regular file at `path`, not following a symbolic link;
// none when no regular file is there.
platform::IoResult<std::optional<FileStat>> stat(const std::filesystem::path& path);

}  // namespace quillmor::install::files
