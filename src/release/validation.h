#pragma once
// The semantic rules a release manifest must meet before anything is installed from it, and the
// small rules other parts of the launcher reuse (every path written from a manifest or a runtime
// archive goes through is_relative_path).

#include <string_view>

#include "base/error/result.h"
#include "release/manifest_error.h"
#include "release/schema.h"

namespace quillmor::release::schema {

// A date "YYYY.MM.DD" (digits only, values not range-tested), "-", and a release number without
// a leading zero.
bool is_release_id(std::string_view text);

// 1 to 512 bytes of "/"-separated ASCII names that cannot climb out of a directory, hide, or
// name a device: no empty, "." or ".." component, none starting with "." or ending with it.
bool is_relative_path(std::string_view text);

Result<void, ManifestError> check_runtime(const Runtime& runtime);

// Every "${...}" in a launch argument names a placeholder the command-line builder fills.
Result<void, ManifestError> check_substitutions(std::string_view value);

// Exactly `digits` characters of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t digits);

}  // namespace quillmor::release::schema
