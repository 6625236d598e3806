#pragma once
// The folders of the launcher's own below a root: real folders, never symbolic links, so that
// nothing written, replaced or removed in them ends up elsewhere.

#include <filesystem>
#include <system_error>

namespace quillmor::platform {

// What becomes of an entry that stands where a folder must be and is neither a folder nor a
// symbolic link (a file, a FIFO): removed like a link, or refused with not_a_directory.
enum class InTheWay { Replaced, Refused };

// Blocking. Makes `root` (with the folders above it, following links: those are the user's to
// place) and every folder from it down to root/relative real folders. Below the root no link is
// ever followed: a link where a folder must be is removed and a folder made in its place, and
// so is anything else in the way unless `others` refuses it. A folder made by another process
// meanwhile is taken as it is. A ".." in `relative`, which would climb out of the root, is
// invalid_argument.
std::error_code make_real_folders(const std::filesystem::path& root, const std::filesystem::path& relative,
                                  InTheWay others);

}  // namespace quillmor::platform
