#pragma once
// Reading the platform UUID out of what macOS's `ioreg -rd1 -c IOPlatformExpertDevice` prints.
// Pure, so that every build tests it.

#include <optional>
#include <string>
#include <string_view>

namespace quillmor::platform {

// The value of the first line naming "IOPlatformUUID" (with its quotes): the text after the
// third double quote up to the fourth, or to the end of the line. None without such a line or
// when it has fewer than three double quotes. Invalid UTF-8 is replaced first.
std::optional<std::string> ioreg_platform_uuid(std::string_view output);

}  // namespace quillmor::platform
