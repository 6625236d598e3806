#include "base/log/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/text/utf8.h"

namespace quillmor::log {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xf]);
}

// Walks `text` by code point: every byte of an ill-formed sequence goes to `out` as \xNN (none of
// them could begin a well-formed one), every code point goes to `on_code_point(out, c, its bytes)`.
template <class OnCodePoint>
void each_code_point(std::string_view text, std::string& out, OnCodePoint on_code_point) {
  for (std::size_t at = 0; at < text.size();) {
    const text::CodePoint point = text::code_point_at(text, at);
    const std::string_view bytes = text.substr(at, point.length);
    if (point.well_formed) {
      on_code_point(out, point.value, bytes);
    } else {
      for (char byte : bytes) append_byte_escape(out, static_cast<unsigned char>(byte));
    }
    at += point.length;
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
  each_code_point(text, out, [](std::string& o, char32_t, std::string_view bytes) { o.append(bytes); });
  return out;
}

std::string quote(std::string_view text) {
  auto append_hex = [](std::string& out, unsigned value) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kHexDigits[value & 0xf]);
      value >>= 4;
    } while (value != 0);
    out += digits;
  };
  std::string out = "\"";
  each_code_point(text, out, [&](std::string& o, char32_t c, std::string_view bytes) {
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
