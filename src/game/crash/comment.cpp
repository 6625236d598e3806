#include "game/crash/comment.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "base/error/codes.h"
#include "base/error/error.h"

namespace quillmor::game::crash {
namespace {

struct CodePoint {
  std::size_t start;
  std::size_t end;
  bool white_space;
};

// Bytes that are not UTF-8 (the page's JSON cannot send them) count as one character each and
// are never white space.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    out.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(i), c >= 0 && u_isUWhiteSpace(c)});
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> trimmed_comment(const std::optional<std::string>& comment) {
  if (!comment) return std::optional<std::string>();
  const auto points = code_points(*comment);
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && points[first].white_space) ++first;
  while (last > first && points[last - 1].white_space) --last;
  if (first == last) return std::optional<std::string>();
  if (last - first > max_comment_length) return Error(error::codes::invalid_request);
  return std::optional<std::string>(comment->substr(points[first].start, points[last - 1].end - points[first].start));
}

}  // namespace quillmor::game::crash
