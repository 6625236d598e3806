#pragma once
// Taking away an entry of the launcher's own with everything in it, without ever following a
// symbolic link.

#include <filesystem>
#include <system_error>

namespace quillmor::platform {

// Blocking. Removes whatever stands at `path`: a file, a symbolic link itself (never what it
// names), a folder with everything in it, where a link inside is removed as a link too. A folder
// of that tree that this process's user owns but may not list or empty as it stands (read-only,
// or without any permission) is first given the owner's full permissions; only folders reached
// without a link are ever changed. What still cannot be removed (another user's entries) ends
// the removal with the system's error, the rest partly gone. Nothing at `path` is
// no_such_file_or_directory. The folders above `path` are taken as they are: the caller has
// made them real folders where that matters.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace quillmor::platform
