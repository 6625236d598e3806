#include "base/log/log.h"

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

TEST(LogValidUtf8, OnlyBytesOutsideUtf8AreEscaped) {
  EXPECT_EQ(valid_utf8("key \"ü\"\n"), "key \"ü\"\n");
  EXPECT_EQ(valid_utf8("a\xff" "b\xed\xa0\x80" "c\xe2\x82"), R"(a\xffb\xed\xa0\x80c\xe2\x82)");
}

TEST(LogEscapeControls, KeepsADiagnosticOnOneLine) {
  EXPECT_EQ(escape_controls("a\nb\rc\td\x1b\x7f ü"), R"(a\nb\rc\td\x1b\x7f ü)");
}

}  // namespace
}  // namespace quillmor::log
