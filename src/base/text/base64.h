#pragma once
// Base64 (RFC 4648) on libsodium's codecs.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmor::text {

// The bytes of standard base64 with padding. Strict: every character of `text` belongs to it, the
// padding is exact and no set bits are left over in the last character, so each byte string has
// one text. None otherwise.
std::optional<std::string> decode_base64(std::string_view text);

// URL-safe base64 without padding.
std::string base64url(std::span<const std::byte> bytes);

}  // namespace quillmor::text
