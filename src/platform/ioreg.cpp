#include "platform/ioreg.h"

#include <cstdint>
#include <vector>

#include <unicode/utf8.h>

namespace quillmor::platform {
namespace {

// `bytes` as UTF-8 text, each malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> ioreg_platform_uuid(std::string_view output) {
  const std::string text = utf8_lossy(output);
  for (std::string_view line : lines_of(text)) {
    if (line.find("\"IOPlatformUUID\"") == std::string_view::npos) continue;
    std::size_t at = 0;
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
