#include "game/crash/redaction.h"

#include <algorithm>
#include <array>

#include "base/text/ascii.h"
#include "base/text/utf8.h"

namespace quillmor::game::crash {
namespace {

constexpr std::array<std::string_view, 8> kRedactedKeys = {
    "USERNAME", "USER", "LOGNAME", "HOME", "USERPROFILE", "HOMEPATH", "user.name", "user.home",
};

// Blanks as the settings files and logs this reads have them: no vertical tab.
constexpr bool is_blank(char c) { return text::is_whatwg_whitespace(c); }

bool matches_at(std::string_view bytes, std::size_t at, std::string_view variant) {
  return text::equals_ignoring_case(bytes.substr(at, variant.size()), variant);
}

std::string replace_all(std::string text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      out.append(to);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::size_t skip_blanks(std::string_view line, std::size_t from) {
  return line.size() - text::trim_front(line.substr(from), is_blank).size();
}

// The position of the "=" that follows a redacted key at `start`, or npos.
std::size_t assignment_of_key(std::string_view line, std::size_t start) {
  for (std::string_view key : kRedactedKeys) {
    if (!line.substr(start).starts_with(key)) continue;
    const std::size_t after = skip_blanks(line, start + key.size());
    if (after < line.size() && line[after] == '=') return after;
  }
  return std::string_view::npos;
}

void append_redacted_line(std::string& out, std::string_view line) {
  const std::size_t start = skip_blanks(line, 0);
  const std::size_t equals = start == line.size() ? std::string_view::npos : assignment_of_key(line, start);
  if (equals == std::string_view::npos) {
    out.append(line);
    return;
  }
  const std::string_view value = line.substr(equals + 1);
  const std::string_view from_content = text::trim_front(value, is_blank);
  out.append(line.substr(0, equals + 1));
  if (from_content.empty()) {
    // An empty value: its blanks are the line's end, so "~" comes before them ("USER=~\n").
    out.push_back('~');
    out.append(value);
    return;
  }
  const std::string_view content = text::trim_back(from_content, is_blank);
  out.append(value.substr(0, value.size() - from_content.size()));
  out.push_back('~');
  out.append(from_content.substr(content.size()));
}

}  // namespace

std::vector<std::string> home_variants(const std::filesystem::path& home) {
  const std::string plain = text::lossy_utf8(home.native());
  const std::string forward = replace_all(plain, '\\', "/");
  const std::array<std::string, 4> candidates = {
      replace_all(plain, '\\', "\\\\"),
      replace_all(forward, ' ', "%20"),
      plain,
      forward,
  };
  std::vector<std::string> variants;
  for (const auto& candidate : candidates) {
    if (candidate.size() < 2) continue;
    if (std::find(variants.begin(), variants.end(), candidate) != variants.end()) continue;
    variants.push_back(candidate);
  }
  std::stable_sort(variants.begin(), variants.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return variants;
}

std::string redact_home(std::string_view bytes, std::string_view variant) {
  std::string out;
  if (variant.empty()) return std::string(bytes);
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (matches_at(bytes, at, variant)) {
      out.push_back('~');
      at += variant.size();
    } else {
      out.push_back(bytes[at]);
      ++at;
    }
  }
  return out;
}

std::string redact_keys(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t feed = bytes.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed + 1;
    append_redacted_line(out, bytes.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string redact(std::string_view bytes, const std::vector<std::string>& home_variants) {
  std::string text(bytes);
  for (const auto& variant : home_variants) text = redact_home(text, variant);
  return redact_keys(text);
}

}  // namespace quillmor::game::crash
