#pragma once
// UTF-8 text: well-formedness, the lossy reading of bytes that may not be UTF-8, and Unicode white
// space. An ill-formed sequence is always taken as its maximal subpart, as the Encoding Standard's
// decoder and Unicode's recommended practice split it: the lead byte and the continuation bytes
// that could still have begun a well-formed sequence are one step, one character, one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmor::text {

struct CodePoint {
  char32_t value;      // meaningless when !well_formed
  std::size_t length;  // in bytes, at least 1
  bool well_formed;
};

// The code point that starts at byte `at` (< text.size()) of `text`, or its ill-formed subpart.
CodePoint code_point_at(std::string_view text, std::size_t at);

// Whether every byte of `text` belongs to a well-formed UTF-8 sequence.
bool is_utf8(std::string_view text);

// `bytes` as UTF-8 text, each ill-formed subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points in `text`, an ill-formed subpart counting as one.
std::size_t code_point_count(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without the Unicode white space at both ends. Bytes that are not UTF-8 are never white
// space, so they stay, as a replacement character would.
std::string_view trim_white_space(std::string_view text);

}  // namespace quillmor::text
