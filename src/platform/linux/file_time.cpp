#include "platform/posix/file_time.h"

#include <limits>

namespace quillmor::platform {

std::uint64_t modification_time_ns(const struct ::stat& status) noexcept {
  constexpr std::uint64_t per_second = 1'000'000'000;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (status.st_mtim.tv_sec < 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(status.st_mtim.tv_sec);
  const auto nanos = static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
  if (seconds > (max - nanos) / per_second) return max;
  return seconds * per_second + nanos;
}

}  // namespace quillmor::platform
