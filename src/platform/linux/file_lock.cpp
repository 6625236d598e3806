#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillmor::platform {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The open lock file, or the reason there is none. With O_NONBLOCK, opening a FIFO does not wait
// for a writer.
Result<int, std::error_code> open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return last_error();
  return fd;
}

// Whether the open file is a regular file.
Result<bool, std::error_code> is_regular(int fd) {
  struct ::stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  return S_ISREG(status.st_mode);
}

// What open answers for an entry that is no regular file: a link (O_NOFOLLOW), a folder, a
// socket.
bool names_another_kind(const std::error_code& error) {
  return error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory ||
         error == std::errc::no_such_device_or_address;
}

// An exclusive lock on an open file, waited for or not; false when another holder has it.
Result<bool, std::error_code> lock_exclusively(int fd, bool wait) {
  // flock, not fcntl record locks: those belong to the process, so a second descriptor in the
  // same process would neither conflict nor survive the first one's close.
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (!wait && errno == EWOULDBLOCK) return false;
    return last_error();
  }
  return true;
}

// Removes what stands at `path` unless it is a regular file (or nothing). The caller holds the
// folder's lock, so no other process of ours replaces the entry meanwhile, and only such a
// process ever removes one: a regular file seen here is never taken away.
std::error_code remove_unless_regular(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (error) return error;
  if (status.type() == std::filesystem::file_type::regular) return {};
  if (status.type() == std::filesystem::file_type::directory) {
    std::filesystem::remove_all(path, error);
    return error;
  }
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

// The folder that holds the lock file, opened for its own lock.
Result<int, std::error_code> open_folder(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  return fd;
}

}  // namespace

Result<std::optional<FileLock>, std::error_code> FileLock::try_lock(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return fd.error();
  FileLock lock(*fd);
  auto locked = lock_exclusively(*fd, false);
  if (!locked) return locked.error();
  if (!*locked) return std::optional<FileLock>();
  return std::optional<FileLock>(std::move(lock));
}

Result<std::optional<FileLock>, std::error_code> FileLock::try_lock_replacing(const std::filesystem::path& path) {
  {
    auto fd = open_lock_file(path);
    if (!fd && !names_another_kind(fd.error())) return fd.error();
    if (fd) {
      FileLock file(*fd);
      auto regular = is_regular(*fd);
      if (!regular) return regular.error();
      if (*regular) {
        auto locked = lock_exclusively(*fd, false);
        if (!locked) return locked.error();
        if (!*locked) return std::optional<FileLock>();
        return std::optional<FileLock>(std::move(file));
      }
    }
  }
  // Something else stands there. The folder's lock is held only while it is replaced.
  auto folder_fd = open_folder(path);
  if (!folder_fd) return folder_fd.error();
  FileLock folder(*folder_fd);
  if (auto waited = lock_exclusively(*folder_fd, true); !waited) return waited.error();
  if (auto error = remove_unless_regular(path)) return error;
  return try_lock(path);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
  // Closing the only descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace quillmor::platform
