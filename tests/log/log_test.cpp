#include "log/log.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmor::log {
namespace {

TEST(LogQuote, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"staging", R"("staging")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\x1b[31m", R"("\u{1b}[31m")"},
      {std::string("a\0b", 3), R"("a\u{0}b")"},
      {"\x7f", R"("\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},       // NEL, a C1 control
      {"ü€😀\xc2\xa0", "\"ü€😀\xc2\xa0\""},  // printable text stays as it is
      {"a\xff" "b", R"("a\xffb")"},       // not UTF-8
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quote(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace quillmor::log
