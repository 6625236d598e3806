#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/system_error.h"

namespace quillmor::platform {

// Linux's fsync reaches the drive itself, its cache included.
std::error_code full_sync(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_system_error();
  }
  return {};
}

}  // namespace quillmor::platform
