#pragma once
// Reading the short answers of the system's command-line tools.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmor::platform {

// `text` without the Unicode white space at both ends. Bytes that are not UTF-8 are never white
// space, so they stay (and then fail any number reading), as a replacement character would.
std::string_view trim_white_space(std::string_view text);

// An optional "+" and at least one decimal digit, nothing else, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace quillmor::platform
