#pragma once
// The rules that turn raw machine values into hardware-identifier components: which network
// addresses may be used, how a value is normalised (placeholders and degenerate values refused),
// and the tagged hash that is all the web API ever sees of it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor::game::hwid {

using MacAddress = std::array<std::uint8_t, 6>;

// Starts the input of every component hash. The web API recognises a machine by these hashes,
// so the tag must never change.
inline constexpr std::string_view kHashTag = "quillmor-hwid-v1\n";
static_assert(kHashTag.size() == 17);

// False for group and locally administered addresses, the all-zero address and the prefixes of
// virtual machines' network adapters.
bool is_global_mac(const MacAddress& address);

// Six pairs of lower-case hexadecimal digits joined by ":".
std::string format_mac(const MacAddress& address);

// The trimmed, lower-cased value; none for a placeholder or a value with fewer than two
// characters, or only one distinct character, once separators are ignored.
std::optional<std::string> normalize(std::string_view value);

// SHA-256 of the tag, the kind, a line feed and the value, in lower-case hexadecimal.
std::string hash(std::string_view kind, std::string_view value);

}  // namespace quillmor::game::hwid
