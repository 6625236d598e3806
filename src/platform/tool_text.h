#pragma once
// Reading the short answers of the system's command-line tools.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmor::platform {

// An optional "+" and at least one decimal digit, nothing else, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace quillmor::platform
