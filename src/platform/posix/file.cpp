#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/file_status_of.h"
#include "platform/system_error.h"

namespace quillmor::platform {
namespace {

int no_follow(Links links) { return links == Links::NotFollowed ? O_NOFOLLOW : 0; }

// A folder opened only to pass through needs no read permission where the system has an open
// for that (O_PATH on Linux, O_SEARCH in POSIX); elsewhere it is opened for reading.
int folder_access(File::FolderUse use) {
  if (use == File::FolderUse::Read) return O_RDONLY;
#if defined(O_PATH)
  return O_PATH;
#elif defined(O_SEARCH)
  return O_SEARCH;
#else
  return O_RDONLY;
#endif
}

}  // namespace

Result<File, std::error_code> File::open_at(int folder, const std::filesystem::path& path, int flags,
                                            unsigned permissions) {
  for (;;) {
    const int fd = ::openat(folder, path.c_str(), flags | O_CLOEXEC, static_cast<::mode_t>(permissions));
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return last_system_error();
  }
}

Result<File, std::error_code> File::open_for_reading(const std::filesystem::path& path, Links links) {
  return open_at(AT_FDCWD, path, O_RDONLY | no_follow(links));
}

Result<File, std::error_code> File::open_folder(const std::filesystem::path& path, Links links, FolderUse use) {
  return open_at(AT_FDCWD, path, folder_access(use) | O_DIRECTORY | no_follow(links));
}

Result<File, std::error_code> File::open_folder_in(const File& folder, const std::filesystem::path& name,
                                                   FolderUse use) {
  return open_at(folder.fd_, name, folder_access(use) | O_DIRECTORY | O_NOFOLLOW);
}

Result<File, std::error_code> File::open_without_waiting(const std::filesystem::path& path, Links links) {
  return open_at(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | no_follow(links));
}

Result<File, std::error_code> File::open_for_writing(const std::filesystem::path& path, WriteOptions options) {
  return open_for_writing_at(AT_FDCWD, path, options);
}

Result<File, std::error_code> File::open_for_writing_at(int folder, const std::filesystem::path& path,
                                                        WriteOptions options) {
  int flags = O_WRONLY | O_CREAT | no_follow(options.links);
  switch (options.existing) {
    case Existing::Truncate: flags |= O_TRUNC; break;
    case Existing::Append: flags |= O_APPEND; break;
    // With O_CREAT, O_EXCL never follows a link at the last component and never reuses a file.
    case Existing::Refuse: flags |= O_EXCL; break;
    case Existing::Keep: break;
  }
  if (options.without_waiting) flags |= O_NONBLOCK | O_NOCTTY;
  auto file = open_at(folder, path, flags, options.permissions);
  if (!file || !options.without_waiting) return file;
  // Only the open was not to wait; writes wait for room as they do on any file.
  const int status = ::fcntl(file->fd_, F_GETFL);
  if (status < 0 || ::fcntl(file->fd_, F_SETFL, status & ~O_NONBLOCK) != 0) return last_system_error();
  return file;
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

std::error_code File::set_size(std::uint64_t size) {
  return ::ftruncate(fd_, static_cast<::off_t>(size)) == 0 ? std::error_code() : last_system_error();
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
