#pragma once
// The webview's preferred languages (navigator.languages, Accept-Language) from the system
// locale, as the C library names it ("ru_RU.UTF-8", "ru", "C").

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::bridge {

// Language tags in the order of the locale names: "ru_RU.UTF-8@latin" gives "ru-RU"; the codeset
// and modifier are dropped, "C" and "POSIX" are skipped, and each tag appears once.
std::vector<std::string> preferred_languages(std::span<const std::string_view> locale_names);

}  // namespace quillmor::bridge
