#pragma once
// The game directory: mapping a manifest's relative path into it, and a cheap look at a file's
// size and time. Everything else below the game directory goes through its open folders
// (GameFolders).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/folder.h"
#include "platform/storage_error.h"

namespace quillmor::install::files {

// The game directory with each "/"-separated piece of `relative` appended as one component.
// Pure path arithmetic: callers pass relative paths that validation has accepted. For the paths
// the game is given; the launcher itself reaches files below the game directory through its
// folders.
std::filesystem::path resolve(const std::filesystem::path& game_dir, std::string_view relative);

// The folder that holds `relative` ("" for a path of one piece) and the name in it.
std::pair<std::string_view, std::string_view> split_parent(std::string_view relative);

struct FileStat {
  std::uint64_t size = 0;
  // Nanoseconds since the Unix epoch; 0 for a time before it.
  std::uint64_t mtime = 0;
  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// Blocking. Size and modification time of the regular file `name` in `folder`, not following a
// symbolic link; none when no regular file is there.
platform::IoResult<std::optional<FileStat>> stat(const platform::Folder& folder, std::string_view name);

}  // namespace quillmor::install::files
