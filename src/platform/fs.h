#pragma once
// File operations that must reach stable storage or must not leak into child processes. Every
// descriptor opened here is close-on-exec.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "error/result.h"

namespace quillmor::platform {

// Forces the file's data and metadata to stable storage. On Linux fsync; on macOS the full-sync
// file control (F_FULLFSYNC), because fsync there leaves the data in the drive's write cache.
std::error_code full_sync(int fd) noexcept;

// Creates `path` (permissions 0666 less the umask) or truncates it, writes all of `bytes`,
// syncs them with full_sync and closes the file, checking every step.
std::error_code write_synced(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace quillmor::platform
