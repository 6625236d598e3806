#pragma once
// The user's comment on a crash report as the web API takes it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/error/result.h"

namespace quillmor::game::crash {

// The longest comment, in Unicode scalar values.
inline constexpr std::size_t kMaxCommentLength = 2000;

// The comment without the Unicode white space at its ends; none when nothing remains.
// "invalid_request" when more than kMaxCommentLength characters remain.
Result<std::optional<std::string>> trimmed_comment(const std::optional<std::string>& comment);

}  // namespace quillmor::game::crash
