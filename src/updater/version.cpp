#include "updater/version.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text/ascii.h"

namespace quillmor::updater {
namespace {

struct Version {
  std::uint64_t numbers[3] = {0, 0, 0};
  std::vector<std::string_view> pre;  // empty: no pre-release part
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Dot-separated identifiers of letters, digits and "-", none of them empty.
std::optional<std::vector<std::string_view>> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    out.push_back(part);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || !all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Version> parse(std::string_view text) {
  text = text::trim_ascii_space(text);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    version.numbers[i] = *value;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_digits = all_digits(a);
  const bool b_digits = all_digits(b);
  if (a_digits && b_digits) {
    // Compared as numbers of any length: fewer digits (once leading zeros are gone) is smaller.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_digits != b_digits) return a_digits ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse(a);
  auto right = parse(b);
  if (!left || !right) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (left->numbers[i] != right->numbers[i]) return left->numbers[i] <=> right->numbers[i];
  }
  // A version without a pre-release part is newer than one with it.
  if (left->pre.empty() || right->pre.empty()) return left->pre.empty() <=> right->pre.empty();
  const auto common = std::min(left->pre.size(), right->pre.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(left->pre[i], right->pre[i]); order != 0) return order;
  }
  return left->pre.size() <=> right->pre.size();
}

bool is_newer(std::string_view candidate, std::string_view current) {
  auto order = compare_versions(candidate, current);
  return order && *order == std::strong_ordering::greater;
}

}  // namespace quillmor::updater
