#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/mount_of.h"
#include "platform/system_error.h"

namespace quillmor::platform {

// macOS has no bind mounts: every mount is a volume of its own, with its own device number.
Result<MountId, std::error_code> mount_of(int fd) {
  struct ::stat status {};
  if (::fstat(fd, &status) != 0) return last_system_error();
  return MountId{static_cast<std::uint64_t>(status.st_dev), 0};
}

Result<MountId, std::error_code> mount_of(int folder, const char* name) {
  struct ::stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return last_system_error();
  return MountId{static_cast<std::uint64_t>(status.st_dev), 0};
}

}  // namespace quillmor::platform
