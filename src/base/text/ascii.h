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

// Whether every byte of `text` is ASCII (below 0x80).
bool is_ascii(std::string_view text);

// White space as the C locale has it (space, tab, line feed, vertical tab, form feed, carriage
// return), whatever the user's locale says.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` without its leading and trailing ASCII white space.
constexpr std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace quillmor::text
