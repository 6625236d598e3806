#pragma once
// The system random source.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace quillmor::platform {

// Fills `out` with bytes from the operating system's random source; false when it failed.
bool random_bytes(std::span<std::byte> out) noexcept;

// A fresh secret name: 32 bytes of the random source in URL-safe base64 without padding (43
// characters, fit for a URL, a file name or a header); none when the random source failed.
std::optional<std::string> random_token();

}  // namespace quillmor::platform
