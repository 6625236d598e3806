#pragma once
// What HTTP's words may be made of (RFC 9110): the token of a method, a header name, a media
// type or a parameter name, and the bytes of a field value or a quoted string. One rule for
// everything the launcher sends and everything it reads.

#include <string_view>

namespace quillmor::http {

constexpr bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// One or more token characters.
bool is_token(std::string_view text);

// A byte of a field value or a quoted string: no control character but the horizontal tab, and
// no DEL, so the text stays on its own header line.
constexpr bool is_field_value_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

// Every byte a field value byte; the empty text is one.
bool is_field_value(std::string_view text);

}  // namespace quillmor::http
