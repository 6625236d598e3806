#include "platform/socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/system_error.h"

namespace quillmor::platform {
namespace {

// Where the system cannot create a descriptor close-on-exec in one call (macOS), the flags are
// set right after; a child started in between would still inherit it, which these systems give
// no way to avoid.
[[maybe_unused]] bool set_descriptor_flags(int fd) noexcept {
  int fd_flags = ::fcntl(fd, F_GETFD);
  if (fd_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0) return false;
  int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags | O_NONBLOCK) != 0) return false;
#ifdef SO_NOSIGPIPE
  // Without MSG_NOSIGNAL, a write to a peer that has gone must fail instead of raising SIGPIPE.
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return false;
#endif
  return true;
}

[[maybe_unused]] int close_keeping_errno(int fd) noexcept {
  int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

// The descriptors open in this process, sorted (empty when the system cannot list them).
std::vector<int> open_descriptors() {
  std::vector<int> found;
  DIR* folder = ::opendir("/dev/fd");
  if (folder == nullptr) return found;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != own) found.push_back(static_cast<int>(fd));
  }
  ::closedir(folder);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

Result<int, std::error_code> open_stream_socket(int family) noexcept {
  const int fd = open_socket(family, SOCK_STREAM, 0);
  if (fd < 0) return last_system_error();
  return fd;
}

int open_socket(int family, int type, int protocol) noexcept {
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
  return ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
#else
  int fd = ::socket(family, type, protocol);
  if (fd < 0) return -1;
  if (!set_descriptor_flags(fd)) return close_keeping_errno(fd);
  return fd;
#endif
}

void close_on_exec_sockets_made_by(const std::function<void()>& make) {
  const std::vector<int> before = open_descriptors();
  make();
  for (int fd : open_descriptors()) {
    struct stat info {};
    if (std::binary_search(before.begin(), before.end(), fd) || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
      continue;
    }
    set_close_on_exec(fd);
  }
}

void set_close_on_exec(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Accepted accept_connection(int listener) noexcept {
#if defined(__linux__)
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd >= 0 && !set_descriptor_flags(fd)) fd = close_keeping_errno(fd);
#endif
  if (fd >= 0) return {Accepted::Status::Connection, fd};
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO: return {Accepted::Status::NonePending, -1};
    default: return {Accepted::Status::Failed, -1};
  }
}

int close_socket(int fd) noexcept { return ::close(fd); }

Readiness readiness_now(int fd, bool read, bool write) noexcept {
  pollfd probe{fd, 0, 0};
  if (read) probe.events |= POLLIN;
  if (write) probe.events |= POLLOUT;
  if (::poll(&probe, 1, 0) <= 0 || probe.revents == 0) return {};
  return Readiness{
      .reported = true,
      .readable = (probe.revents & (POLLIN | POLLHUP | POLLERR)) != 0,
      .writable = (probe.revents & (POLLOUT | POLLHUP | POLLERR)) != 0,
  };
}

}  // namespace quillmor::platform
