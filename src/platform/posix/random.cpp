#include "platform/random.h"

#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <array>

#include "base/text/base64.h"
#include "platform/system_error.h"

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

Result<std::string, std::error_code> random_token() {
  std::array<std::byte, 32> bytes{};
  if (!random_bytes(bytes)) return last_system_error();
  std::string token = text::base64url(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return token;
}

}  // namespace quillmor::platform
