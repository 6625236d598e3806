#include "base/text/ascii.h"

#include <gtest/gtest.h>

namespace quillmor::text {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // Bytes of other scripts are left alone: "İ" must not turn into "i" and so on.
  EXPECT_EQ(ascii_lowercase("Content-TYPE \xc4\xb0 @[`{"), "content-type \xc4\xb0 @[`{");
  EXPECT_EQ(ascii_uppercase("runtime/Bin \xc3\xa4 @[`{"), "RUNTIME/BIN \xc3\xa4 @[`{");
  EXPECT_TRUE(equals_ignoring_case("Location", "lOCATION"));
  EXPECT_FALSE(equals_ignoring_case("Location", "Locations"));
  EXPECT_FALSE(equals_ignoring_case("@", "`"));  // one apart from 'A' and 'a', not letters
}

}  // namespace
}  // namespace quillmor::text
