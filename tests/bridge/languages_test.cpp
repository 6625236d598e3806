/*
 * Checks that preferred_languages turns locale names into language tags in order, dropping
 * encodings, modifiers, C, POSIX, unusable names and repeats.
 */
#include "bridge/languages.h"

#include <gtest/gtest.h>

namespace quillmor::bridge {
namespace {

TEST(PreferredLanguages, FromTheLocaleNamesInOrder) {
  struct Case {
    std::vector<std::string_view> names;
    std::vector<std::string> tags;
  };
  // Both ru_RU.UTF-8 and ru_RU give ru-RU, yet it appears only once.
  const std::vector<Case> cases = {
      {{"ru_RU.UTF-8", "ru_RU", "ru.UTF-8", "ru", "C"}, {"ru-RU", "ru"}},
      {{"de_DE.UTF-8@euro", "de_DE@euro", "de"}, {"de-DE", "de"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{"en_US", "en", "ru_RU", "ru", "en"}, {"en-US", "en", "ru-RU", "ru"}},
      {{"", "_", "x y", "fr"}, {"fr"}},
  };
  for (const auto& c : cases) EXPECT_EQ(preferred_languages(c.names), c.tags) << c.names.front();
}

}  // namespace
}  // namespace quillmor::bridge
