#pragma once
// Taking away an entry of the launcher's own with everything in it, without ever following a
// symbolic link and without ever leaving the file system it is on.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/folder.h"
#include "platform/storage_error.h"

namespace quillmor::platform {

// Blocking. Removes whatever stands at `name` in `folder`: a file, a symbolic link itself (never
// what it names), a folder with everything in it, where a link inside is removed as a link too.
// A folder of that tree that this process's user owns but may not list or empty as it stands
// (read-only, or without any permission) is first given the owner's full permissions; only
// folders reached without a link are ever changed. Nothing on another mount than `folder`'s is
// ever entered: a file system mounted inside the tree (a tmpfs, a bind mount of a folder from
// elsewhere) stays as it is, with all it holds, and stops the removal as busy. What cannot be
// removed (another user's entries, a mount) ends the removal with the system's error, naming
// the entry it stopped at: the folder that would not give up a name where permissions refused
// it, else the entry itself; the rest is partly gone. Nothing at `name` is the not-found error.
IoResult<void> remove_tree(const Folder& folder, std::string_view name);

// The same for `path`, whose folder is opened by its path, following links: for entries outside
// the launcher's folders, such as a download beside the executable.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace quillmor::platform
