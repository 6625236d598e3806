#include "base/text/ascii.h"

#include <string>
#include <string_view>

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

// Each set of white space is exactly its own: the trims take away those and nothing else.
TEST(AsciiSpace, EachSetTrimsItsOwnCharactersOnly) {
  struct Case {
    const char* set;
    bool (*is_space)(char);
    std::string_view spaces;  // of the six ASCII white space characters
  };
  const Case cases[] = {
      {"C locale", is_ascii_space, " \t\n\v\f\r"},
      {"HTTP optional", is_http_optional_space, " \t"},
      {"HTTP", is_http_whitespace, " \t\n\r"},
      {"WHATWG", is_whatwg_whitespace, " \t\n\f\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    for (char each : std::string_view(" \t\n\v\f\r")) {
      const bool space = c.spaces.find(each) != std::string_view::npos;
      EXPECT_EQ(c.is_space(each), space) << static_cast<int>(each);
      const std::string text = std::string(1, each) + "a" + each + "b" + each;
      EXPECT_EQ(trim(text, c.is_space), space ? text.substr(1, 3) : text) << static_cast<int>(each);
      EXPECT_EQ(trim_front(text, c.is_space), space ? text.substr(1) : text) << static_cast<int>(each);
      EXPECT_EQ(trim_back(text, c.is_space), space ? text.substr(0, 4) : text) << static_cast<int>(each);
    }
    EXPECT_FALSE(c.is_space('\0'));
    EXPECT_FALSE(c.is_space('\xA0'));  // a byte of UTF-8's no-break space, never ASCII white space
    EXPECT_EQ(trim(std::string_view(c.spaces), c.is_space), "");
  }
  EXPECT_EQ(trim_ascii_space(" \v a b \f\r\n"), "a b");
}

TEST(AsciiText, IsAsciiOnlyBelow0x80) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii(std::string("\0 ~\x7F", 4)));
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
  EXPECT_FALSE(is_ascii("\x80"));
}

}  // namespace
}  // namespace quillmor::text
