/*
 * Turns C-library locale names into distinct language tags in first-seen order; a name that cannot
 * become a tag is skipped.
 */
#include "bridge/languages.h"

#include <algorithm>

namespace quillmor::bridge {

namespace {

bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string language_tag(std::string_view name) {
  // "ru_RU.UTF-8@latin" is cut at the first '.' or '@' to "ru_RU", and the '_' replacement below
  // makes it "ru-RU".
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  // An empty string here means "skip": any byte other than an ASCII letter, digit or hyphen, or a
  // hyphen at either end, rejects the name.
  if (!std::all_of(tag.begin(), tag.end(), is_tag_char) || tag.front() == '-' || tag.back() == '-') return {};
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages(std::span<const std::string_view> locale_names) {
  std::vector<std::string> tags;
  for (auto name : locale_names) {
    auto tag = language_tag(name);
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace quillmor::bridge
