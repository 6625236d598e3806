/*
 * Checks trimmed_comment. An absent, empty or all-white-space comment yields an empty optional,
 * and Unicode white space is trimmed from both ends. The rest may be at most 2000 characters,
 * counted in code points after trimming; anything longer fails with invalid_request.
 */
#include "game/crash/comment.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillmor::game::crash {
namespace {

// Builds texts of a known character count, such as 2000 two-byte "é" filling 4000 bytes, which
// must still pass.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CrashComment, IsTrimmedOfUnicodeWhiteSpaceAndCountedInCharacters) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \r\n\t ", std::nullopt},
      {"  hi \n", "hi"},
      {"\u3000\u00a0a b\u2028\u0085", "a b"},  // ideographic, no-break, line separator, next line
      {"\u200bx", "\u200bx"},                  // a zero-width space is not white space
      {repeated("é", 2000), repeated("é", 2000)},
      {" " + repeated("😀", 2000) + " ", repeated("😀", 2000)},
  };
  for (const auto& c : cases) {
    auto trimmed = trimmed_comment(c.in);
    ASSERT_TRUE(trimmed) << c.in.value_or("(none)");
    EXPECT_EQ(*trimmed, c.out) << c.in.value_or("(none)");
  }
  // Each is over the limit: 2001 characters, or 1000 "a " pairs plus "bb", which makes 2002
  // characters with no outer blank to trim.
  for (const auto& too_long : {repeated("é", 2001), repeated("a", 2001), repeated("a ", 1000) + "bb"}) {
    auto trimmed = trimmed_comment(too_long);
    ASSERT_FALSE(trimmed);
    EXPECT_EQ(trimmed.error().code(), "invalid_request");
  }
}

}  // namespace
}  // namespace quillmor::game::crash
