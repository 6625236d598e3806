#pragma once
// ASCII case for protocol text (header names, URL schemes and hosts, charset labels, file paths
// compared as the game's file system does). Never locale-dependent: these rules must not change
// with the user's language.

#include <string>
#include <string_view>

namespace quillmor::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);

// Equal but for the case of ASCII letters ("Content-Type" and "content-type").
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace quillmor::text
