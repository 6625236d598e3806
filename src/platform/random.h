#pragma once
// The system random source.

#include <cstddef>
#include <span>

namespace quillmor::platform {

// Fills `out` with bytes from the operating system's random source; false when it failed.
bool random_bytes(std::span<std::byte> out) noexcept;

}  // namespace quillmor::platform
