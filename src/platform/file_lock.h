#pragma once
// An exclusive lock that other processes see: taken on a lock file, released when the holder
// closes it or ends, even by a crash.

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/error/result.h"

namespace quillmor::platform {

class FileLock {
 public:
  // Takes the lock on `path` (created, permissions 0666 less the umask, when missing) without
  // waiting. None when another holder has it; the operating system's error when the file cannot
  // be opened. A link at `path` is refused, not followed. Two locks on one file conflict even
  // within one process.
  static Result<std::optional<FileLock>, std::error_code> try_lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  void release() noexcept;
  int fd_ = -1;
};

}  // namespace quillmor::platform
