#pragma once
// A file that a child process writes its output to: opened by the launcher, handed over as the
// child's standard streams, and closed by the launcher once the child has its copy.

#include <filesystem>
#include <system_error>

#include "base/error/result.h"

namespace quillmor::platform {

class OutputFile {
 public:
  // Opens `path` for writing, created (0666 less the umask) when missing and emptied when it is
  // a regular file; close-on-exec, so that only a child that is handed it gets it. A symbolic
  // link there is never followed: it, and anything else at the name that is not a regular file
  // this process can write (a FIFO, a folder, a file without write permission), is removed and
  // a new file made in its place. Never waits on what it finds.
  static Result<OutputFile, std::error_code> create_or_truncate(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  int fd() const { return fd_; }

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace quillmor::platform
