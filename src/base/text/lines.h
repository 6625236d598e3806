#pragma once
// Text split into lines.

#include <string_view>
#include <vector>

namespace quillmor::text {

// Splits at line feeds; a carriage return at the end of a line is dropped. No line follows a
// final line feed.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace quillmor::text
