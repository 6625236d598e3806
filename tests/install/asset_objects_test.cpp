/*
 * Compares two readers of asset index objects. read_sorted_asset_objects returns an optional and
 * takes only documents whose records are in name order with nothing doubtful. read_asset_objects
 * is the strict reader and returns either the records or an error message. For every document the
 * sorted reader accepts, both readers must give the same records. For every other document, the
 * sorted reader must give nothing, and the strict reader's result or exact message is checked.
 */
#include "install/asset_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmor::install {
namespace {

const std::string kObjectHashA(40, 'a');
const std::string kObjectHashB(40, 'b');

std::string asset_record(const std::string& name, const std::string& hash, const std::string& size) {
  return "\"" + name + R"(":{"hash":")" + hash + R"(","size":)" + size + "}";
}

// Sorted documents, with what may stand beside the records: both readers give the same records.
TEST(AssetObjects, ASortedIndexReadsTheSameWithoutTheDocument) {
  // The expected records, as hash and size in name order; "b" has size 0.
  const std::vector<AssetObject> two{{kObjectHashA, 5}, {kObjectHashB, 0}};
  const std::string documents[] = {
      R"({"objects":{)" + asset_record("a", kObjectHashA, "5") + "," + asset_record("b", kObjectHashB, "0") + "}}",
      // Members and values that are ignored, "-0", escapes in names, another member order.
      R"({"virtual":[{"a":1},[null,true]],"objects":{"a":{"size":5,"x":{"hash":7},"hash":")" + kObjectHashA +
          R"("},"b\u00e9":{"hash":")" + kObjectHashB + R"(","size":-0}},"map":false})",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    auto sorted = read_sorted_asset_objects(document);
    ASSERT_TRUE(sorted.has_value());
    EXPECT_EQ(*sorted, two);
    auto strict = read_asset_objects(document);
    ASSERT_TRUE(strict.ok());
    EXPECT_EQ(*strict, two);
  }
}

// Whatever the reader of sorted indexes does not take, the strict reader reads or refuses.
TEST(AssetObjects, AnythingElseIsLeftToTheStrictReader) {
  // An empty strict message means the strict reader is expected to read the document.
  struct Case {
    std::string document;
    const char* strict;  // the strict reader's message; "" when it reads the records
  };
  // The cases: records out of name order, which only the strict reader reads, then duplicate keys
  // at several depths. After those come missing or mistyped fields, a fractional size, wrong
  // shapes at each level, a NUL byte right after the 14-byte document, and trailing text after the
  // value.
  const Case cases[] = {
      {R"({"objects":{)" + asset_record("b", kObjectHashB, "1") + "," + asset_record("a", kObjectHashA, "2") + "}}",
       ""},
      {R"({"objects":{)" + asset_record("a", kObjectHashA, "1") + "," + asset_record("a", kObjectHashB, "2") + "}}",
       "duplicate key \"a\""},
      {R"({"objects":{"a":{"hash":")" + kObjectHashA + R"(","size":1,"size":2}}})", "duplicate key \"size\""},
      {R"({"objects":{},"x":{"k":1,"k":2}})", "duplicate key \"k\""},
      {R"({"objects":{},"objects":{}})", "duplicate key \"objects\""},
      {R"({"objects":{"a":{"hash":")" + kObjectHashA + R"("}}})", "struct AssetObject a.size: missing"},
      {R"({"objects":{"a":{"size":1}}})", "struct AssetObject a.hash: missing"},
      {R"({"objects":{"a":{"hash":1,"size":1}}})", "struct AssetObject a.hash: expected a string, found an integer"},
      {R"({"objects":{"a":{"hash":")" + kObjectHashA + R"(","size":-1}}})",
       "struct AssetObject a.size: expected an unsigned 64-bit integer, found a negative integer"},
      {R"({"objects":{"a":{"hash":")" + kObjectHashA + R"(","size":1.0}}})",
       "struct AssetObject a.size: expected an unsigned 64-bit integer, found a number with a fraction or exponent"},
      {R"({"objects":{"a":[]}})", "struct AssetObject a: expected an object, found an array"},
      {R"({"objects":[]})", "struct AssetIndex.objects: expected an object"},
      {R"({"object":{}})", "struct AssetIndex.objects: missing"},
      {R"([])", "struct AssetIndex: expected an object, found an array"},
      {std::string(R"({"objects":{}})") + '\0', "NUL byte at offset 14"},
      {R"({"objects":{}} x)",
       "[json.exception.parse_error.101] parse error at line 1, column 16: syntax error while parsing value - "
       "invalid literal; last read: '\"objects\":{}} x'; expected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // The sorted reader must decline every case, whether or not the strict reader reads it.
    EXPECT_FALSE(read_sorted_asset_objects(c.document).has_value());
    auto strict = read_asset_objects(c.document);
    // Checking the first character lets the empty string select success.
    if (*c.strict == '\0') {
      EXPECT_TRUE(strict.ok());
    } else {
      ASSERT_FALSE(strict.ok());
      EXPECT_EQ(strict.error(), c.strict);
    }
  }
}

}  // namespace
}  // namespace quillmor::install
