#pragma once
// Folders: what they hold, making one, and removing an empty one.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error/result.h"
#include "platform/file_status.h"

namespace quillmor::platform {

struct DirectoryEntry {
  std::string name;
  // As the listing states it; none where the file system does not say, and only a look at the
  // entry (status_of) tells.
  std::optional<FileKind> kind;
};

// Blocking. The entries of `folder` but "." and "..", all read before they are returned. A link
// at `folder` is refused (too_many_symbolic_link_levels or not_a_directory), not followed.
Result<std::vector<DirectoryEntry>, std::error_code> list_directory(const std::filesystem::path& folder);

// Makes the one folder `path` (permissions 0777 less the umask), not its parents. Whatever
// already stands there is file_exists.
std::error_code make_directory(const std::filesystem::path& path);

// Removes the empty folder `path`.
std::error_code remove_directory(const std::filesystem::path& path);

}  // namespace quillmor::platform
