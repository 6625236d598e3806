#include "platform/probes.h"

#include <sys/sysinfo.h>

namespace quillmor::platform {

// The kernel's count of usable memory, which is what Linux calls installed.
std::optional<std::uint64_t> total_memory_mb() {
  struct ::sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  std::uint64_t bytes = 0;
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.totalram), unit, &bytes)) return std::nullopt;
  return bytes >> 20;
}

// Linux has no macOS version to report.
std::optional<std::string> os_product_version() { return std::nullopt; }

}  // namespace quillmor::platform
