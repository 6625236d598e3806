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

TEST(AsciiText, IsAsciiOnlyBelow0x80) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii(std::string("\0 ~\x7F", 4)));
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
  EXPECT_FALSE(is_ascii("\x80"));
}

}  // namespace
}  // namespace quillmor::text
