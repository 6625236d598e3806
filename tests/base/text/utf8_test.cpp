#include "base/text/utf8.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillmor::text {
namespace {

// Each ill-formed subpart is one step: a lead byte with the continuation bytes that could still
// have led to a well-formed sequence, or a single byte that could begin none.
struct Utf8Case {
  std::string bytes;
  bool utf8;
  std::string lossy;
  std::size_t code_points;
};

TEST(Utf8, IllFormedSequencesAreTakenByTheirMaximalSubparts) {
  const Utf8Case cases[] = {
      {"", true, "", 0},
      {"key \"\xC3\xBC\"", true, "key \"\xC3\xBC\"", 7},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", 1},
      {"\xEF\xBF\xBE", true, "\xEF\xBF\xBE", 1},  // a noncharacter is still well-formed
      {"a\xFF"
       "b\xC3",
       false,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       4},
      {"\xE2\x82"
       "A",
       false,
       "\xEF\xBF\xBD"
       "A",
       2},                                                                                 // one truncated sequence
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD", 1},                                          // truncated at the end
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},                  // a surrogate
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", 2},                                  // overlong
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},  // past U+10FFFF
      {"\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(is_utf8(c.bytes), c.utf8) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(code_point_count(c.bytes), c.code_points) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, CodePointsCarryTheirValueAndLength) {
  const std::string_view text = "a\xC3\xBC\xE2\x82";
  EXPECT_EQ(code_point_at(text, 0).value, U'a');
  EXPECT_EQ(code_point_at(text, 1).value, U'\u00FC');
  EXPECT_EQ(code_point_at(text, 1).length, 2u);
  EXPECT_FALSE(code_point_at(text, 3).well_formed);
  EXPECT_EQ(code_point_at(text, 3).length, 2u);
}

TEST(Utf8, TrimsOnlyUnicodeWhiteSpaceAndKeepsBytesThatAreNotUtf8) {
  EXPECT_EQ(trim_white_space(" \t\n15.1\r\n"), "15.1");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8"
                             "7"
                             "\xE2\x80\x83"),
            "7");
  EXPECT_EQ(trim_white_space("\xC2\x85\xC2\xA0"
                             "7"
                             "\xE3\x80\x80\xE1\x9A\x80"),
            "7");
  EXPECT_EQ(trim_white_space("\xFF 7 \xC2"), "\xFF 7 \xC2");
  EXPECT_EQ(trim_white_space("\xE2\x80"), "\xE2\x80");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  // Not white space as Unicode has it: the zero-width space and the byte-order mark.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "7"
                             "\xEF\xBB\xBF"),
            "\xE2\x80\x8B"
            "7"
            "\xEF\xBB\xBF");
}

}  // namespace
}  // namespace quillmor::text
