#pragma once
// The HTTP token (RFC 9110): what a method, a header name, a media type or a parameter name may
// be. One rule for everything the launcher sends and everything it reads.

#include <string_view>

namespace quillmor::http {

constexpr bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// One or more token characters.
bool is_token(std::string_view text);

}  // namespace quillmor::http
