#pragma once
// ASCII case and white space for protocol text (header names and values, URL schemes and hosts,
// charset labels, file paths compared as the game's file system does). Never locale-dependent:
// these rules must not change with the user's language.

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

// Each protocol names its own white space, and the trims below take the set to remove.
// HTTP's optional white space around a field's value: space and horizontal tab.
constexpr bool is_http_optional_space(char c) { return c == ' ' || c == '\t'; }
// HTTP white space as Fetch's parsers have it: tab, line feed, carriage return and space.
constexpr bool is_http_whitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// ASCII white space as the WHATWG standards have it: tab, line feed, form feed, carriage return
// and space; unlike the C locale's, no vertical tab.
constexpr bool is_whatwg_whitespace(char c) { return is_http_whitespace(c) || c == '\f'; }

// `text` without its leading characters that `is_space` holds for.
template <class IsSpace>
constexpr std::string_view trim_front(std::string_view text, IsSpace is_space) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

// `text` without its trailing characters that `is_space` holds for.
template <class IsSpace>
constexpr std::string_view trim_back(std::string_view text, IsSpace is_space) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// `text` without the characters that `is_space` holds for at either end.
template <class IsSpace>
constexpr std::string_view trim(std::string_view text, IsSpace is_space) {
  return trim_back(trim_front(text, is_space), is_space);
}

// `text` without its leading and trailing ASCII white space.
constexpr std::string_view trim_ascii_space(std::string_view text) { return trim(text, is_ascii_space); }

}  // namespace quillmor::text
