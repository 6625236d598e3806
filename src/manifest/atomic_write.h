#pragma once
// Crash-safe replacement of a small state file: after a crash or power loss the target holds
// either the old content or the new, never a part of it.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "error/result.h"

namespace quillmor::manifest::state {

// Creates the missing parent directories, writes `bytes` to the target path with ".tmp"
// appended, syncs it to stable storage, and renames it over the target. On failure the target
// is untouched and the operating system's error is returned; a leftover temporary file is
// truncated by the next write.
Result<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillmor::manifest::state
