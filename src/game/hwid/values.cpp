#include "game/hwid/values.h"

#include <algorithm>
#include <array>

#include "base/text/ascii.h"
#include "base/text/hex.h"
#include "base/text/utf8.h"

namespace quillmor::game::hwid {
namespace {

// Values some firmware reports in place of a real one.
constexpr std::array<std::string_view, 5> kPlaceholders = {
    "none", "default string", "not applicable", "to be filled by o.e.m.", "03000200-0400-0500-0006-000700080009",
};

constexpr std::string_view kSeparators = "-: .";

// Virtual machines' network adapters (VMware, Parallels, Hyper-V, VirtualBox, Xen).
constexpr std::array<std::array<std::uint8_t, 3>, 8> kVirtualPrefixes = {{
    {0x00, 0x50, 0x56},
    {0x00, 0x0c, 0x29},
    {0x00, 0x05, 0x69},
    {0x00, 0x1c, 0x14},
    {0x00, 0x15, 0x5d},
    {0x08, 0x00, 0x27},
    {0x00, 0x1c, 0x42},
    {0x00, 0x16, 0x3e},
}};

std::string_view trim_nul(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

bool is_degenerate(std::string_view lowered) {
  std::string significant;
  for (char c : lowered) {
    if (kSeparators.find(c) == std::string_view::npos) significant.push_back(c);
  }
  if (significant.size() < 2) return true;
  return std::all_of(significant.begin(), significant.end(), [&](char c) { return c == significant.front(); });
}

}  // namespace

bool is_global_mac(const MacAddress& address) {
  if ((address[0] & 0x01) != 0 || (address[0] & 0x02) != 0) return false;
  const bool virtual_adapter = std::any_of(kVirtualPrefixes.begin(), kVirtualPrefixes.end(), [&](const auto& prefix) {
    return std::equal(prefix.begin(), prefix.end(), address.begin());
  });
  if (virtual_adapter) return false;
  return std::any_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte != 0; });
}

std::string format_mac(const MacAddress& address) {
  std::string out;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i != 0) out.push_back(':');
    out += text::hex(std::span<const unsigned char>(&address[i], 1));
  }
  return out;
}

std::optional<std::string> normalize(std::string_view value) {
  std::string_view trimmed = text::trim_white_space(trim_nul(text::trim_white_space(value)));
  std::string lowered = text::ascii_lowercase(trimmed);
  if (is_degenerate(lowered)) return std::nullopt;
  if (std::find(kPlaceholders.begin(), kPlaceholders.end(), lowered) != kPlaceholders.end()) return std::nullopt;
  return lowered;
}

std::string hash(std::string_view kind, std::string_view value) {
  std::string input;
  input.reserve(kHashTag.size() + kind.size() + 1 + value.size());
  input.append(kHashTag).append(kind).append(1, '\n').append(value);
  return text::sha256_hex(input);
}

}  // namespace quillmor::game::hwid
