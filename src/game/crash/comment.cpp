#include "game/crash/comment.h"

#include "base/error/codes.h"
#include "base/error/error.h"
#include "base/text/utf8.h"

namespace quillmor::game::crash {

Result<std::optional<std::string>> trimmed_comment(const std::optional<std::string>& comment) {
  if (!comment) return std::optional<std::string>();
  // Bytes that are not UTF-8 (the page's JSON cannot send them) are never white space, and each
  // ill-formed subpart counts as one character.
  const std::string_view trimmed = text::trim_white_space(*comment);
  if (trimmed.empty()) return std::optional<std::string>();
  if (text::code_point_count(trimmed) > kMaxCommentLength) return Error(error::codes::kInvalidRequest);
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace quillmor::game::crash
