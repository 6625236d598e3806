// The crash report's redaction of the files it carries. The input is "<home folder>\n<bytes>":
// the bytes are whatever the game and the JVM wrote.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/crash/redaction.h"

namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor::game::crash;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find('\n');
  if (split == std::string_view::npos || split > 4096) return 0;
  std::string_view home = input.substr(0, split);
  std::string_view bytes = input.substr(split + 1);

  auto variants = home_variants(std::string(home));
  std::string redacted = lowercase(redact(bytes, variants));
  // No spelling of the home folder survives. (A home whose name holds the replacement itself
  // could be spelled anew by it; no real home does.)
  if (home.find('~') != std::string_view::npos) return 0;
  for (const auto& variant : variants)
    if (redacted.find(lowercase(variant)) != std::string::npos) __builtin_trap();
  return 0;
}
