/*
 * Trims white space, as listed in kWhiteSpace, from both ends of UTF-8 text, and parses bounded
 * unsigned decimals. The front is trimmed by decoding one sequence at a time. The back is trimmed
 * by finding the one- to three-byte suffix that decodes to exactly its own length. Malformed or
 * overlong bytes are never removed: they end trimming on that side.
 */
#include "platform/tool_text.h"

#include <array>
#include <cstddef>

namespace quillmor::platform {
namespace {

// Every entry is below 0x10000, which is why decode_at needs no four-byte form to recognise one.
constexpr std::array<char32_t, 25> kWhiteSpace{
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t c) {
  for (char32_t w : kWhiteSpace) {
    if (c == w) return true;
  }
  return false;
}

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_continuation(std::string_view text, std::size_t i) {
  return i < text.size() && (byte_at(text, i) & 0xC0) == 0x80;
}

// The code point of the well-formed sequence starting at `i` and its length, or length 0. Only
// the one- to three-byte forms can be white space; longer ones count as "not white space".
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const unsigned char lead = byte_at(text, i);
  if (lead < 0x80) return {lead, 1};
  // Leads 0xC0 and 0xC1 are refused because they could only encode values below 0x80.
  if ((lead & 0xE0) == 0xC0 && lead >= 0xC2 && is_continuation(text, i + 1)) {
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte_at(text, i + 1) & 0x3F)), 2};
  }
  if ((lead & 0xF0) == 0xE0 && is_continuation(text, i + 1) && is_continuation(text, i + 2)) {
    const char32_t c = static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte_at(text, i + 1) & 0x3F) << 6) |
                                             (byte_at(text, i + 2) & 0x3F));
    // Refuses overlong forms and surrogates: E0 80 A0 decodes to 0x20, which is below 0x800, so it
    // gets length 0.
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
  }
  return {0, 0};
}

// The length of the white-space character that ends `text`, or 0.
std::size_t white_space_before(std::string_view text) {
  // For text ending E3 80 80, lengths 1 and 2 start on a continuation byte and decode to length 0.
  // Length 3 decodes 0x3000, which is listed, so 3 is returned.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::size_t start = text.size() - length;
    auto [c, size] = decode_at(text, start);
    if (size == length) return is_white_space(c) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, size] = decode_at(text, 0);
    if (size == 0 || !is_white_space(c)) break;
    text.remove_prefix(size);
  }
  while (!text.empty()) {
    const std::size_t size = white_space_before(text);
    if (size == 0) break;
    text.remove_suffix(size);
  }
  return text;
}

// A lone "+" and the empty text give none; leading zeros are accepted.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit <= max exactly when value <= (max - digit) / 10, and this test cannot
    // overflow. With max 255, "256" fails since 25 > 249 / 10 = 24, while "255" passes since 25 <=
    // 25.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quillmor::platform
