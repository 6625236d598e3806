#pragma once
// An exclusive lock that other processes see: taken on a lock file, released when the holder
// closes it or ends, even by a crash.

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/error/result.h"
#include "platform/file.h"
#include "platform/storage_error.h"

namespace quillmor::platform {

class FileLock {
 public:
  // Takes the lock on `path` (created, permissions 0666 less the umask, when missing) without
  // waiting. None when another holder has it; the operating system's error when the file cannot
  // be opened. A link at `path` is refused, not followed. Two locks on one file conflict even
  // within one process.
  static Result<std::optional<FileLock>, std::error_code> try_lock(const std::filesystem::path& path);
  // The same for a lock file whose name is the caller's alone: whatever stands at `path` and is
  // not a regular file (a symbolic link, dangling or not, a folder with all it holds, a FIFO) is
  // removed and a fresh lock file made in its place; a link is never followed. A regular file
  // is locked, never removed, so a lock another holder has on it stays good; the one exception
  // is a file of this process's own user that its permissions keep from being opened for
  // writing, on which no holder could ever take the lock. That one is removed and replaced too
  // once no holder has its lock (one may have opened it while it was still writable): while one
  // does, the answer is none, as for a held lock, and the file stays as it was. Another user's
  // such file is the permission error. Processes that replace an entry do it one at a time,
  // under a lock on the folder that holds it; while another holds that one, nothing is waited
  // for: the answer is resource_unavailable_try_again, and the caller tries again when it sees
  // fit. Errors name the entry they met, below the folder that holds the lock file.
  static Result<std::optional<FileLock>, IoError> try_lock_replacing(const std::filesystem::path& path);

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  // Closing the only descriptor of the open file releases the lock.
  File file_;
};

}  // namespace quillmor::platform
