#include "platform/linux/folders.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace quillmor::platform::linux_os {
namespace {

TEST(Folders, DataHomeFollowsTheXdgRules) {
  struct Case {
    std::optional<std::string_view> xdg;
    std::optional<std::string_view> home;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},               // empty: unset
      {"relative/data", "/home/u", "/home/u/.local/share"},  // relative: invalid, ignored
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "relative-home", std::nullopt},
      {"/x/data", std::nullopt, "/x/data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_home(c.xdg, c.home), c.expected) << c.xdg.value_or("-") << " " << c.home.value_or("-");
  }
}

}  // namespace
}  // namespace quillmor::platform::linux_os
