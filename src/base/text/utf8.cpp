#include "base/text/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace quillmor::text {

CodePoint code_point_at(std::string_view text, std::size_t at) {
  // No sequence is longer than four bytes, so ICU's 32-bit offsets never see more than that.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, U8_MAX_LENGTH));
  std::int32_t end = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, end, length, c);
  return {c < 0 ? char32_t{0} : static_cast<char32_t>(c), static_cast<std::size_t>(end), c >= 0};
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = code_point_at(text, at);
    if (!point.well_formed) return false;
    at += point.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const CodePoint point = code_point_at(bytes, at);
    if (point.well_formed) {
      out.append(bytes.substr(at, point.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    at += point.length;
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += code_point_at(text, at).length) ++count;
  return count;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = code_point_at(text, at);
    if (!point.well_formed || !is_white_space(point.value)) {
      first = std::min(first, at);
      end = at + point.length;
    }
    at += point.length;
  }
  return first < end ? text.substr(first, end - first) : text.substr(text.size());
}

}  // namespace quillmor::text
