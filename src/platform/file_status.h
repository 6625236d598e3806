#pragma once
// What the file system records about a file: its kind, size, modification time and identity.

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/error/result.h"

namespace quillmor::platform {

// Whether a symbolic link at the last component of a path is followed to what it names, or
// taken as itself: looked at as a link, refused by an open (with too_many_symbolic_link_levels).
enum class Links { Follow, NotFollowed };

enum class FileKind { Regular, Directory, SymbolicLink, Other };

// The volume and the number on it that together name one file, whatever path reaches it.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileStatus {
  FileKind kind = FileKind::Other;
  // Bytes; 0 where the system states less.
  std::uint64_t size = 0;
  // Nanoseconds since the Unix epoch; 0 for a time before it.
  std::uint64_t modification_time_ns = 0;
  FileId id;
};

// Blocking. The status of what `path` names; the system's error (no_such_file_or_directory, ...)
// when it cannot be looked at.
Result<FileStatus, std::error_code> status_of(const std::filesystem::path& path, Links links);

}  // namespace quillmor::platform
