#pragma once
// The system random source.

#include <cstddef>
#include <span>
#include <string>
#include <system_error>

#include "base/error/result.h"

namespace quillmor::platform {

// Fills `out` with bytes from the operating system's random source; false when it failed.
bool random_bytes(std::span<std::byte> out) noexcept;

// A fresh secret name: 32 bytes of the random source in URL-safe base64 without padding (43
// characters, fit for a URL, a file name or a header); the system's error when the random
// source failed.
Result<std::string, std::error_code> random_token();

}  // namespace quillmor::platform
