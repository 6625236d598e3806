#pragma once
// The platform layer's own translation of the system's record of a file into FileStatus.

#include <sys/stat.h>

#include "platform/file_status.h"

namespace quillmor::platform {

FileStatus file_status_of(const struct ::stat& status) noexcept;

}  // namespace quillmor::platform
