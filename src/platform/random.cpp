#include "platform/random.h"

#include <unistd.h>

#include <algorithm>

namespace quillmor::platform {

// getentropy is POSIX on every platform the launcher runs on; it hands out at most 256 bytes
// per call.
bool random_bytes(std::span<std::byte> out) noexcept {
  while (!out.empty()) {
    std::size_t n = std::min<std::size_t>(out.size(), 256);
    if (::getentropy(out.data(), n) != 0) return false;
    out = out.subspan(n);
  }
  return true;
}

}  // namespace quillmor::platform
