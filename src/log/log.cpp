#include "log/log.h"

#include <unistd.h>

#include <unicode/utf8.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace quillmor::log {

std::string escape_controls(std::string_view message) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (unsigned char c : message) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string quote(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  auto append_hex = [](std::string& out, unsigned value) {
    std::string digits;
    do {
      digits.insert(digits.begin(), hex[value & 0xf]);
      value >>= 4;
    } while (value != 0);
    out += digits;
  };
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      i = start + 1;
      out += "\\x";
      out.push_back(hex[bytes[start] >> 4]);
      out.push_back(hex[bytes[start] & 0xf]);
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      out += "\\u{";
      append_hex(out, static_cast<unsigned>(c));
      out += '}';
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

void line(std::string_view message) {
  std::string text = "quillmor: ";
  text += escape_controls(message);
  text.push_back('\n');
  // One write per line so that lines from several threads never interleave.
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace quillmor::log
