#pragma once
// Which mounted file system a file is on, for the platform layer's implementations: two files
// are on the same mount exactly when their MountIds are equal. A bind mount of a folder of the
// same volume is a mount of its own, though its files share the volume's device number.

#include <cstdint>
#include <system_error>

#include "base/error/result.h"

namespace quillmor::platform {

struct MountId {
  std::uint64_t device = 0;
  // The system's number for the mount; 0 where it keeps none, and the device alone tells.
  std::uint64_t mount = 0;
  friend bool operator==(const MountId&, const MountId&) = default;
};

// The mount of the open file `fd`.
Result<MountId, std::error_code> mount_of(int fd);
// The mount of the entry `name` in the open folder `folder`, a link taken as itself; for a mount
// point, the file system mounted there.
Result<MountId, std::error_code> mount_of(int folder, const char* name);

}  // namespace quillmor::platform
