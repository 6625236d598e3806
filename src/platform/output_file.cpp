#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmor::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

Result<OutputFile, std::error_code> OutputFile::create_or_truncate(const std::filesystem::path& path) {
  // Opened without waiting and emptied only once it is known to be a regular file: a FIFO or a
  // device planted at the path must neither block the launch nor be truncated.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  OutputFile file(fd);
  struct ::stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (::ftruncate(fd, 0) != 0) return last_error();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  return file;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillmor::platform
