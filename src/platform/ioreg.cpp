/*
 * Finds the platform UUID in ioreg output by scanning its lines for the quoted key.
 */
#include "platform/ioreg.h"

#include "base/text/lines.h"
#include "base/text/utf8.h"

namespace quillmor::platform {

std::optional<std::string> ioreg_platform_uuid(std::string_view output) {
  const std::string readable = text::lossy_utf8(output);
  for (std::string_view line : text::lines_of(readable)) {
    if (line.find("\"IOPlatformUUID\"") == std::string_view::npos) continue;
    std::size_t at = 0;
    // For the line "IOPlatformUUID" = "ABC", the third quote opens the value, so at lands on A and
    // the fourth quote ends it.
    for (int quote = 0; quote < 3; ++quote) {
      at = line.find('"', at);
      if (at == std::string_view::npos) return std::nullopt;
      ++at;
    }
    std::size_t end = line.find('"', at);
    return std::string(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  }
  return std::nullopt;
}

}  // namespace quillmor::platform
