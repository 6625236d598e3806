#pragma once
// The order of launcher versions: three numbers, an optional pre-release part, build metadata
// ignored. The page compares versions by the same rule.

#include <compare>
#include <optional>
#include <string_view>

namespace quillmor::updater {

// How `a` stands to `b`; none when either text is not a version of that form (surrounding white
// space is allowed, as is a leading "v").
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

// True only when `candidate` is a version strictly newer than `current`.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace quillmor::updater
