#include "base/log/log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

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
      {"\xc2\x85", R"("\u{85}")"},           // NEL, a C1 control
      {"ü€😀\xc2\xa0", "\"ü€😀\xc2\xa0\""},  // printable text stays as it is
      {"a\xff"
       "b",
       R"("a\xffb")"},  // not UTF-8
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
  EXPECT_EQ(valid_utf8("a\xff"
                       "b\xed\xa0\x80"
                       "c\xe2\x82"),
            R"(a\xffb\xed\xa0\x80c\xe2\x82)");
}

TEST(LogEscapeControls, KeepsADiagnosticOnOneLine) {
  EXPECT_EQ(escape_controls("a\nb\rc\td\x1b\x7f ü"), R"(a\nb\rc\td\x1b\x7f ü)");
}

// Long lines from many threads at once: each comes out whole, prefixed and ended, never cut by
// another thread's line.
TEST(LogLine, LinesFromManyThreadsComeOutWhole) {
  constexpr int threads = 8;
  constexpr int lines_each = 50;
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([t] {
        const std::string body(10'000 + static_cast<std::size_t>(t), static_cast<char>('a' + t));
        for (int i = 0; i < lines_each; ++i) line(body);
      });
    }
  }
  const std::string out = ::testing::internal::GetCapturedStderr();
  std::map<char, int> whole;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string_view text = std::string_view(out).substr(start, end - start);
    ASSERT_TRUE(text.starts_with("quillmor: ")) << text.substr(0, 20);
    const std::string_view body = text.substr(10);
    ASSERT_FALSE(body.empty());
    const char letter = body.front();
    EXPECT_EQ(body, std::string(10'000 + static_cast<std::size_t>(letter - 'a'), letter));
    ++whole[letter];
    start = end + 1;
  }
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(threads));
  for (const auto& [letter, count] : whole) EXPECT_EQ(count, lines_each) << letter;
}

}  // namespace
}  // namespace quillmor::log
