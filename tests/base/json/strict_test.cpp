#include "base/json/strict.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmor::json {
namespace {

using namespace std::string_literals;

TEST(JsonParse, AcceptsWellFormedDocuments) {
  struct Case {
    std::string document;
    std::string compact;  // the parsed value written back
  };
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"0", "0"},
      {"-0", "0"},
      {"\"x\"", "\"x\""},
      {" {\"a\" : [1, -2, 2.5, true, false, null]} \n\t\r", R"({"a":[1,-2,2.5,true,false,null]})"},
      // The same key in different objects is no repeat.
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})"},
      {R"({"a":1,"A":2})", R"({"A":2,"a":1})"},
      {R"("\ud83d\ude00 ü")", "\"😀 ü\""},
      {R"("\u0000")", R"("\u0000")"},
      {"\"😀€ü\"", "\"😀€ü\""},
      {"\xef\xbb\xbf{}", "{}"},  // a leading byte order mark is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto value = parse(c.document);
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(value->dump(), c.compact);
  }
}

TEST(JsonParse, RefusesRepeatedKeysBadTextAndTrailingData) {
  struct Case {
    std::string document;
    std::string message;  // the whole message, or a part of nlohmann's own
  };
  const Case cases[] = {
      // A key repeated in one object, however it is written and however deep
      {R"({"a":1,"a":2})", R"(duplicate key "a")"},
      {R"({"a":1,"a":1})", R"(duplicate key "a")"},
      {R"({"a":null,"b":0,"a":{}})", R"(duplicate key "a")"},
      {R"({"a":1,"\u0061":2})", R"(duplicate key "a")"},
      {R"({"":1,"":2})", R"(duplicate key "")"},
      {R"({"x":[{"y":{"b":1,"b":2}}]})", R"(duplicate key "b")"},
      // Text that is not UTF-8, in values and keys, and lone surrogate escapes
      {"\"\xff\"", "ill-formed UTF-8 byte"},
      {"\"\xc0\xaf\"", "ill-formed UTF-8 byte"},          // overlong "/"
      {"\"\xed\xa0\x80\"", "ill-formed UTF-8 byte"},      // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "ill-formed UTF-8 byte"},  // beyond U+10FFFF
      {"\"\xe2\x82\"", "ill-formed UTF-8 byte"},          // cut short
      {"{\"\xff\":1}", "ill-formed UTF-8 byte"},
      {R"("\ud800")", "surrogate"},
      {R"("\udc00")", "surrogate"},
      {R"("\ud800\u0041")", "surrogate"},
      {R"("\ud800\ud800")", "surrogate"},
      {R"("\udc00\ud800")", "surrogate"},
      // Trailing data
      {"{} x", "expected end of input"},
      {"1 2", "expected end of input"},
      {"{}{}", "expected end of input"},
      {"[] ,", "expected end of input"},
      {"{}\0"s, "NUL byte at offset 2"},
      {"{\"a\":1}\0{\"a\":2}"s, "NUL byte at offset 7"},
      {"[1,\0 2]"s, "NUL byte at offset 3"},
      {"\"a\0b\""s, "NUL byte at offset 2"},
      // Not JSON
      {"", "unexpected end of input"},
      {" ", "unexpected end of input"},
      {"[", "unexpected end of input"},
      {"\"abc", "invalid string"},
      {"[1,]", "unexpected ']'"},
      {R"({"a":1,})", "unexpected '}'"},
      {"{a:1}", "invalid literal"},
      {"[1 2]", "unexpected number literal"},
      {"/*c*/1", "invalid literal"},
      {"01", "expected end of input"},
      {"1.", "invalid number"},
      {".5", "invalid literal"},
      {"NaN", "invalid literal"},
      {"'a'", "invalid literal"},
      {"\"a\x01\"", "control character U+0001"},
      {"1e400", "number overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto value = parse(c.document);
    ASSERT_FALSE(value.ok()) << value->dump();
    EXPECT_NE(value.error().message.find(c.message), std::string::npos) << value.error().message;
    // The message can travel in a JSON answer: dump() throws on text that is not UTF-8.
    EXPECT_NO_THROW((void)Value(value.error().message).dump());
  }
}

TEST(JsonParse, DeepNestingDoesNotExhaustTheStack) {
  const std::size_t depth = 100000;
  auto value = parse(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_TRUE(value->is_array());
}

enum class Kind { U64, U32, String, Bool };

// "= value" or "! message".
std::string outcome(Kind kind, const Value& value) {
  auto show = [](auto result) -> std::string {
    if (!result.ok()) return "! " + result.error().message;
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) return "= " + *result;
    else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, bool>) return *result ? "= true" : "= false";
    else return "= " + std::to_string(*result);
  };
  switch (kind) {
    case Kind::U64: return show(to_u64(value));
    case Kind::U32: return show(to_u32(value));
    case Kind::String: return show(to_string(value));
    case Kind::Bool: return show(to_bool(value));
  }
  return "?";
}

TEST(JsonTypedReaders, CheckTypeSignRangeAndFraction) {
  struct Case {
    const char* document;
    Kind kind;
    std::string outcome;
  };
  const Case cases[] = {
      {"0", Kind::U64, "= 0"},
      {"-0", Kind::U64, "= 0"},
      {"42", Kind::U32, "= 42"},
      {"-1", Kind::U64, "! expected an unsigned 64-bit integer, found a negative integer"},
      {"-1", Kind::U32, "! expected an unsigned 32-bit integer, found a negative integer"},
      {"1.5", Kind::U64, "! expected an unsigned 64-bit integer, found a number with a fraction or exponent"},
      {"1.0", Kind::U64, "! expected an unsigned 64-bit integer, found a number with a fraction or exponent"},
      {"1e2", Kind::U32, "! expected an unsigned 32-bit integer, found a number with a fraction or exponent"},
      {"-1.0", Kind::U64, "! expected an unsigned 64-bit integer, found a number with a fraction or exponent"},
      {"1e19", Kind::U64, "! expected an unsigned 64-bit integer, found a number with a fraction or exponent"},
      {"18446744073709551615", Kind::U64, "= 18446744073709551615"},
      {"18446744073709551616", Kind::U64, "! an unsigned 64-bit integer out of range"},
      {"4294967295", Kind::U32, "= 4294967295"},
      {"4294967296", Kind::U32, "! an unsigned 32-bit integer out of range"},
      {"9223372036854775808", Kind::U64, "= 9223372036854775808"},
      {"-9223372036854775809", Kind::U64, "! an unsigned 64-bit integer out of range"},
      {"\"1\"", Kind::U64, "! expected an unsigned 64-bit integer, found a string"},
      {"null", Kind::U32, "! expected an unsigned 32-bit integer, found null"},
      {"[1]", Kind::U64, "! expected an unsigned 64-bit integer, found an array"},
      {"\"x\"", Kind::String, "= x"},
      {"1", Kind::String, "! expected a string, found an integer"},
      {"null", Kind::String, "! expected a string, found null"},
      {"true", Kind::Bool, "= true"},
      {"false", Kind::Bool, "= false"},
      {"1", Kind::Bool, "! expected a boolean, found an integer"},
      {"\"true\"", Kind::Bool, "! expected a boolean, found a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " as kind " + std::to_string(static_cast<int>(c.kind)));
    auto value = parse(c.document);
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(outcome(c.kind, *value), c.outcome);
  }
}

TEST(JsonObjectReader, NamesTheMemberInEveryError) {
  auto document =
      parse(R"({"size":-1,"name":"n","flag":true,"absent":null,"extra":{"deep":1},"big":18446744073709551615})");
  ASSERT_TRUE(document.ok());
  auto reader = ObjectReader::of(*document, "files[3]");
  ASSERT_TRUE(reader.ok());

  EXPECT_EQ(reader->string("name").value(), "n");
  EXPECT_EQ(reader->boolean("flag").value(), true);
  EXPECT_EQ(reader->u64("big").value(), 18446744073709551615u);
  EXPECT_EQ(reader->u64("size").error().message,
            "files[3].size: expected an unsigned 64-bit integer, found a negative integer");
  EXPECT_EQ(reader->u32("big").error().message, "files[3].big: an unsigned 32-bit integer out of range");
  EXPECT_EQ(reader->string("missing").error().message, "files[3].missing: missing");
  EXPECT_EQ(reader->string("absent").error().message, "files[3].absent: expected a string, found null");
  EXPECT_EQ(reader->boolean("name").error().message, "files[3].name: expected a boolean, found a string");

  EXPECT_TRUE(reader->has("extra"));
  EXPECT_FALSE(reader->has("deep"));
  EXPECT_EQ(reader->find("missing"), nullptr);
  EXPECT_EQ(reader->member("missing").error().message, "files[3].missing: missing");
}

TEST(JsonObjectReader, RefusesWhatIsNotAnObject) {
  auto array = parse("[]");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(ObjectReader::of(*array, "manifest").error().message, "manifest: expected an object, found an array");
  EXPECT_EQ(ObjectReader::of(*array).error().message, "expected an object, found an array");
  auto object = parse("{}");
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(ObjectReader::of(*object)->u64("size").error().message, "size: missing");
}

}  // namespace
}  // namespace quillmor::json
