/*
 * Checks `compare_versions` against a table of ordered pairs, where nullopt means one side could
 * not be read, and checks that `is_newer` holds only for a strictly greater version.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace quillmor::updater {
namespace {

TEST(Versions, FollowThePagesOrder) {
  using O = std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    std::optional<O> order;
  };
  // Surrounding blanks, a leading "v" and build metadata are ignored. Numeric pre-release parts
  // compare as numbers (beta.2 before beta.10) and sort below alphanumeric ones. Two or four
  // parts, empty identifiers and a 20-digit major all give nullopt.
  const Case cases[] = {
      {"0.2.1", "0.2.0", O::greater},
      {"0.1.9", "0.2.0", O::less},
      {"0.10.0", "0.9.9", O::greater},
      {"0.2.0", "0.2.0", O::equal},
      {" v0.2.0\n", "0.2.0+build.7", O::equal},
      {"0.2.0-beta.2", "0.2.0-beta.10", O::less},
      {"0.2.0-beta.2", "0.2.0", O::less},
      {"0.2.0", "0.2.0-rc.1", O::greater},
      {"1.0.0-alpha", "1.0.0-alpha.1", O::less},
      {"1.0.0-1", "1.0.0-alpha", O::less},
      {"1.0.0-beta", "1.0.0-alpha", O::greater},
      {"1.0.0-007", "1.0.0-7", O::equal},
      {"0.2", "0.2.0", std::nullopt},
      {"0.2.0.1", "0.2.0", std::nullopt},
      {"0.2.x", "0.2.0", std::nullopt},
      {"0.2.0-", "0.2.0", std::nullopt},
      {"0.2.0-a..b", "0.2.0", std::nullopt},
      {"0.2.0+", "0.2.0", std::nullopt},
      {"", "0.2.0", std::nullopt},
      {"99999999999999999999.0.0", "0.2.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

// Equal, older, a pre-release of the same version and an unreadable "latest" all count as not
// newer.
TEST(Versions, OnlyAStrictlyNewerVersionIsNewer) {
  EXPECT_TRUE(is_newer("0.2.1", "0.2.0"));
  EXPECT_FALSE(is_newer("0.2.0", "0.2.0"));
  EXPECT_FALSE(is_newer("0.1.9", "0.2.0"));
  EXPECT_FALSE(is_newer("0.2.1-rc.1", "0.2.1"));
  EXPECT_FALSE(is_newer("latest", "0.2.0"));
}

}  // namespace
}  // namespace quillmor::updater
