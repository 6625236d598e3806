#pragma once
// The names by which files are reached: moving one, and taking one away.

#include <filesystem>
#include <system_error>

namespace quillmor::platform {

// Gives the file at `from` the name `to` in one step, replacing a file (or a link, not what it
// names) that stood at `to`. Both on one volume.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Takes away the name `path`: a file, or a link itself. Never a folder (is_a_directory or
// operation_not_permitted, as the system says).
std::error_code remove_file(const std::filesystem::path& path);

}  // namespace quillmor::platform
