#include "game/launch/memory.h"

#include <algorithm>

namespace quillmor::game::launch {
namespace {

constexpr std::uint64_t kUnknown = 2048;
constexpr std::uint64_t kHalfAtLeast = 2048;
constexpr std::uint64_t kLeftFree = 1024;
constexpr std::uint64_t kFloor = 1024;
constexpr std::uint64_t kCeiling = 4096;

}  // namespace

std::uint64_t memory_setting(std::optional<std::uint64_t> installed_mb) {
  if (!installed_mb) return kUnknown;
  const std::uint64_t total = *installed_mb;
  const std::uint64_t half = std::max(total / 2, kHalfAtLeast);
  const std::uint64_t leaving_free = std::max(total < kLeftFree ? 0 : total - kLeftFree, kFloor);
  return std::min({half, leaving_free, kCeiling});
}

}  // namespace quillmor::game::launch
