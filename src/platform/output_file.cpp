#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace quillmor::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Never waits (a FIFO without a reader fails at once) and never follows a symbolic link.
constexpr int kOpenFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

Result<int, std::error_code> open_retrying(const std::filesystem::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return fd;
}

// The regular file at `path`, created when nothing is there. Whatever else opens (a FIFO with a
// reader, a device) is closed again unwritten.
Result<int, std::error_code> open_regular(const std::filesystem::path& path) {
  auto fd = open_retrying(path, kOpenFlags | O_CREAT);
  if (!fd) return fd;
  struct ::stat status {};
  const bool regular = ::fstat(*fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular) return fd;
  ::close(*fd);
  return not_a_regular_file();
}

// Whether what stands at `path`, which could not be opened as a regular file, is removed rather
// than the error answered: anything but a regular file, and a regular file that this process may
// not write. Nothing there, or a file that failed for another reason (a full disk, a read-only
// volume, no descriptors left), keeps the error.
bool replaceable(const std::filesystem::path& path, std::error_code open_error) {
  struct ::stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) return true;
  return open_error == std::errc::permission_denied || open_error == std::errc::operation_not_permitted ||
         open_error == std::errc::text_file_busy;
}

// A new regular file in place of whatever stood at `path`. The removal never follows a link, and
// the new file is made exclusively: an entry that appears there meanwhile is an error, never
// something written through.
Result<int, std::error_code> replace(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return error;
  return open_retrying(path, kOpenFlags | O_CREAT | O_EXCL);
}

}  // namespace

Result<OutputFile, std::error_code> OutputFile::create_or_truncate(const std::filesystem::path& path) {
  auto fd = open_regular(path);
  if (!fd && replaceable(path, fd.error())) fd = replace(path);
  if (!fd) return fd.error();
  OutputFile file(*fd);
  if (::ftruncate(file.fd_, 0) != 0) return last_error();
  const int flags = ::fcntl(file.fd_, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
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
