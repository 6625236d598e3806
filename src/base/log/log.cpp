#include "base/log/log.h"

#include <unicode/utf8.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace quillmor::log {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out.push_back(hex_digits[byte >> 4]);
  out.push_back(hex_digits[byte & 0xf]);
}

// Walks `text` by code point: a byte that does not begin a well-formed UTF-8 sequence goes to
// `out` as \xNN, every code point goes to `on_code_point(out, c, its bytes)`.
template <class OnCodePoint>
void each_code_point(std::string_view text, std::string& out, OnCodePoint on_code_point) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      i = start + 1;
      append_byte_escape(out, bytes[start]);
    } else {
      on_code_point(out, c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
}

}  // namespace

std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (unsigned char c : message) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) append_byte_escape(out, c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_code_point(text, out, [](std::string& o, UChar32, std::string_view bytes) { o.append(bytes); });
  return out;
}

std::string quote(std::string_view text) {
  auto append_hex = [](std::string& out, unsigned value) {
    std::string digits;
    do {
      digits.insert(digits.begin(), hex_digits[value & 0xf]);
      value >>= 4;
    } while (value != 0);
    out += digits;
  };
  std::string out = "\"";
  each_code_point(text, out, [&](std::string& o, UChar32 c, std::string_view bytes) {
    if (c == '"' || c == '\\') {
      o.push_back('\\');
      o.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      o += "\\n";
    } else if (c == '\r') {
      o += "\\r";
    } else if (c == '\t') {
      o += "\\t";
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      o += "\\u{";
      append_hex(o, static_cast<unsigned>(c));
      o += '}';
    } else {
      o.append(bytes);
    }
  });
  out += '"';
  return out;
}

void line(std::string_view message) {
  std::string text = "quillmor: ";
  text += escape_controls(message);
  text.push_back('\n');
  // One call per line so that lines from several threads never interleave: each call holds the
  // stream's lock, and standard error has no buffer, so the line leaves in one write of its own.
  std::string_view rest = text;
  while (!rest.empty()) {
    errno = 0;
    const std::size_t written = std::fwrite(rest.data(), 1, rest.size(), stderr);
    rest.remove_prefix(written);
    if (rest.empty() || errno != EINTR) return;
    std::clearerr(stderr);
  }
}

}  // namespace quillmor::log
