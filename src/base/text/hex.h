#pragma once
// Lowercase hexadecimal text of bytes and digests.

#include <span>
#include <string>
#include <string_view>

namespace quillmor::text {

// Two lowercase digits per byte, in order, no separators.
std::string hex(std::span<const unsigned char> bytes);
std::string hex(std::string_view bytes);

// The SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quillmor::text
