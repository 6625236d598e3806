#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_status_of.h"
#include "platform/system_error.h"

namespace quillmor::platform {
Result<File, std::error_code> File::open_for_reading(const std::filesystem::path& path, Links links) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::NotFollowed ? O_NOFOLLOW : 0));
  if (fd < 0) return last_system_error();
  return File(fd);
}

Result<File, std::error_code> File::open_folder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_system_error();
  return File(fd);
}

Result<File, std::error_code> File::open_without_waiting(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return last_system_error();
  return File(fd);
}

Result<File, std::error_code> File::open_for_writing(const std::filesystem::path& path, WriteOptions options) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (options.existing) {
    case Existing::Truncate: flags |= O_TRUNC; break;
    case Existing::Append: flags |= O_APPEND; break;
    // With O_CREAT, O_EXCL never follows a link at the last component and never reuses a file.
    case Existing::Refuse: flags |= O_EXCL; break;
  }
  if (options.links == Links::NotFollowed) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags, static_cast<::mode_t>(options.permissions));
  if (fd < 0) return last_system_error();
  return File(fd);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t, std::error_code> File::read_some(std::span<char> buffer) {
  for (;;) {
    const ::ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

Result<std::size_t, std::error_code> File::read_at(std::span<char> buffer, std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ::ssize_t n =
        ::pread(fd_, buffer.data() + filled, buffer.size() - filled, static_cast<::off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

std::error_code File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ::ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code File::set_permissions(unsigned mode) {
  return ::fchmod(fd_, static_cast<::mode_t>(mode)) == 0 ? std::error_code() : last_system_error();
}

Result<FileStatus, std::error_code> File::status() const {
  struct ::stat status {};
  if (::fstat(fd_, &status) != 0) return last_system_error();
  return file_status_of(status);
}

std::error_code File::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_system_error();
  return {};
}

}  // namespace quillmor::platform
