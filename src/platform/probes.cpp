#include "platform/probes.h"

#include <limits>

#include "base/text/utf8.h"
#include "platform/tool_text.h"

namespace quillmor::platform {

std::optional<std::uint64_t> memory_mb_from_byte_count(std::string_view output) {
  auto bytes = parse_unsigned(text::trim_white_space(output), std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::nullopt;
  return *bytes >> 20;
}

}  // namespace quillmor::platform
