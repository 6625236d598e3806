#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/mount_of.h"
#include "platform/system_error.h"

namespace quillmor::platform {

namespace {

// The kernel's record of statx, whose layout the system call fixes for good. The C library's
// struct statx of this system predates the mount's number (it keeps that place as padding), so
// the call is made directly with the kernel's layout.
struct KernelStatx {
  std::uint32_t mask;
  std::uint32_t blksize;
  std::uint64_t attributes;
  std::uint32_t nlink;
  std::uint32_t uid;
  std::uint32_t gid;
  std::uint16_t mode;
  std::uint16_t spare0;
  std::uint64_t ino;
  std::uint64_t size;
  std::uint64_t blocks;
  std::uint64_t attributes_mask;
  std::uint64_t times[8];  // access, birth, change and modification: seconds and nanoseconds each
  std::uint32_t rdev_major;
  std::uint32_t rdev_minor;
  std::uint32_t dev_major;
  std::uint32_t dev_minor;
  std::uint64_t mnt_id;
  std::uint64_t spare[13];
};
static_assert(sizeof(KernelStatx) == 256);

// Asked of the kernel; STATX_MNT_ID in its headers.
constexpr unsigned kMountIdMask = 0x1000U;

Result<MountId, std::error_code> mount_by_statx(int folder, const char* name, int flags) {
  KernelStatx status{};
  for (;;) {
    if (::syscall(SYS_statx, folder, name, flags | AT_SYMLINK_NOFOLLOW, kMountIdMask, &status) == 0) break;
    if (errno != EINTR) return last_system_error();
  }
  const std::uint64_t device = (std::uint64_t{status.dev_major} << 32) | status.dev_minor;
  // Kernels before 5.8 do not say; the device alone then tells mounts of other volumes apart.
  const std::uint64_t mount = (status.mask & kMountIdMask) != 0 ? status.mnt_id : 0;
  return MountId{device, mount};
}

}  // namespace

Result<MountId, std::error_code> mount_of(int fd) { return mount_by_statx(fd, "", AT_EMPTY_PATH); }

Result<MountId, std::error_code> mount_of(int folder, const char* name) { return mount_by_statx(folder, name, 0); }

}  // namespace quillmor::platform
