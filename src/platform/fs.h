#pragma once
// File operations that must reach stable storage or must not leak into child processes. Every
// descriptor opened here is close-on-exec.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error/result.h"
#include "platform/folder.h"
#include "platform/storage_error.h"

namespace quillmor::platform {

// Forces the file's data and metadata to stable storage. On Linux fsync; on macOS the full-sync
// file control (F_FULLFSYNC), because fsync there leaves the data in the drive's write cache.
std::error_code full_sync(int fd) noexcept;

// Creates `name` in `folder` as a new file (permissions 0666 less the umask), writes all of
// `bytes`, syncs them with full_sync and closes the file, checking every step. Whatever already
// stands at `name` (a file, a symbolic link, a folder) is an error: nothing is ever written
// through it.
IoResult<void> write_synced(const Folder& folder, std::string_view name, std::string_view bytes);

// Puts a new executable in place of `target`: `file` (on the same volume) gets exactly mode 0755
// and is synced, renamed over `target`, and the folder is synced, so that after a crash the
// target is either the old executable or the whole new one.
std::error_code replace_executable(const std::filesystem::path& file, const std::filesystem::path& target);

// The error of reading something that is not a regular file (a FIFO, a socket, a device).
std::error_code not_a_regular_file();

// The whole content of a regular file. Anything else is refused without waiting on it: a
// folder with is_a_directory, other kinds with not_a_regular_file().
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);
// The same for `name` in `folder`, never through a link at the name.
IoResult<std::string> read_file(const Folder& folder, std::string_view name);

}  // namespace quillmor::platform
