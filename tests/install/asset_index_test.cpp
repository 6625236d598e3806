/*
 * Tests parse_asset_index, which turns an asset index JSON document into download targets. It
 * makes one target per distinct object hash, placed under "assets/objects/<first two hex
 * digits>/<hash>", with a URL built from the asset base and passed through a UrlPolicy. The
 * helpers assemble index documents from a name, hash and size, and policy() allows a loopback
 * origin. Malformed documents, bad hashes, negative sizes and a host the policy refuses must all
 * give "manifest_invalid". The diagnostic printed to standard error must name the first fault.
 */
#include "install/asset_index.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmor::install {
namespace {

// Each holds forty lowercase hex digits. kB begins with "b0", so its shard directory is "b0".
const std::string kA(40, 'a');
const std::string kB = "b" + std::string(39, '0');

// Built over a loopback origin. value() relies on both the parse and the create succeeding.
release::schema::UrlPolicy policy() {
  auto cdn = url::Url::parse("https://127.0.0.1:47801");
  auto made = release::schema::UrlPolicy::create(*cdn, false);
  return std::move(made).value();
}

std::string index_of(const std::string& objects) { return R"({"objects":{)" + objects + "}}"; }
std::string object(const std::string& name, const std::string& hash, std::uint64_t size) {
  return "\"" + name + R"(":{"hash":")" + hash + R"(","size":)" + std::to_string(size) + "}";
}

// The names sort as "icons/a.png" < "icons/b.png" < "minecraft/sounds/z.ogg". So kA is met first
// through "icons/a.png" with size 5, the later duplicate of kA with size 7 is dropped, and kB
// becomes the second target.
TEST(AssetIndex, OneTargetPerDistinctHashInNameOrderWithTheFirstNamesSize) {
  const std::string document = index_of(object("minecraft/sounds/z.ogg", kA, 7) + "," + object("icons/b.png", kB, 3) +
                                        "," + object("icons/a.png", kA, 5));
  auto targets = parse_asset_index(document, "https://resources.download.minecraft.net", policy());
  ASSERT_TRUE(targets.ok());
  ASSERT_EQ(targets->size(), 2u);
  const Target& first = (*targets)[0];
  EXPECT_EQ(first.path, "assets/objects/aa/" + kA);
  EXPECT_EQ(first.hash, kA);
  EXPECT_EQ(first.size, 5u);  // "icons/a.png" comes first by name
  EXPECT_EQ(first.hash_kind, files::HashKind::Sha1);
  EXPECT_TRUE(first.use_index);
  EXPECT_EQ(first.url->href(), "https://resources.download.minecraft.net/aa/" + kA);
  EXPECT_EQ((*targets)[1].path, "assets/objects/b0/" + kB);
}

// The objects' URLs are what the policy makes of "{base}/{shard}/{hash}" for each, also where
// the base is written unlike its serialisation or ends in a query or fragment.
TEST(AssetIndex, EveryObjectsUrlIsTheCheckedTextOfItsOwn) {
  // Also forty hex digits, with a letter both first and last.
  const std::string kC = "c" + std::string(38, '1') + "f";
  const std::string document = index_of(object("a", kA, 1) + "," + object("b", kB, 2) + "," + object("c", kC, 3));
  for (const std::string base : {"https://resources.download.minecraft.net", "https://127.0.0.1:47801/x/../assets",
                                 "https://127.0.0.1:47801/assets?v=1", "https://127.0.0.1:47801/assets#top",
                                 "https://127.0.0.1:47801/%61ssets"}) {
    SCOPED_TRACE(base);
    auto targets = parse_asset_index(document, base, policy());
    ASSERT_TRUE(targets.ok());
    ASSERT_EQ(targets->size(), 3u);
    for (const Target& target : *targets) {
      // The expected URL comes from checking the plain concatenated text. For the base ending in
      // "?v=1", the shard and hash therefore land after the "?" in the query. A dot segment or
      // percent escape is treated exactly as the policy treats it.
      auto expected = policy().check(base + "/" + target.hash.substr(0, 2) + "/" + target.hash);
      ASSERT_TRUE(expected.ok());
      EXPECT_EQ(target.url->href(), expected->href());
      EXPECT_EQ(target.url->path(), expected->path());
      EXPECT_EQ(target.url->query(), expected->query());
    }
  }
}

struct BadIndex {
  std::string document;
  std::string asset_base;
  // Printing only the document keeps each failing parameter readable in test output.
  friend void PrintTo(const BadIndex& c, std::ostream* out) { *out << c.document; }
};

class BadAssetIndexes : public ::testing::TestWithParam<BadIndex> {};

TEST_P(BadAssetIndexes, AreManifestInvalid) {
  auto targets = parse_asset_index(GetParam().document, GetParam().asset_base, policy());
  ASSERT_FALSE(targets.ok());
  EXPECT_EQ(targets.error().code(), "manifest_invalid");
}

const std::string kVendor = "https://resources.download.minecraft.net";

// The cases in order: not JSON, a top-level array, a misspelled "object" member, objects as an
// array, a record without size, and one without hash. Then an uppercase hash, a 39-digit hash, and
// a negative size.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadAssetIndexes,
    ::testing::Values(BadIndex{"not json", kVendor}, BadIndex{"[]", kVendor}, BadIndex{R"({"object":{}})", kVendor},
                      BadIndex{R"({"objects":[]})", kVendor},
                      BadIndex{index_of(R"("a":{"hash":")" + kA + "\"}"), kVendor},
                      BadIndex{index_of(R"("a":{"size":1})"), kVendor},
                      BadIndex{index_of(object("a", kA, 1) + "," + object("b", std::string(40, 'A'), 1)), kVendor},
                      BadIndex{index_of(object("a", std::string(39, 'a'), 1)), kVendor},
                      BadIndex{index_of(R"("a":{"hash":")" + kA + R"(","size":-1})"), kVendor},
                      // An asset host the policy does not allow.
                      BadIndex{index_of(object("a", kA, 1)), "https://assets.example"}));

TEST(AssetIndex, TheDiagnosticNamesTheFirstFaultOfTheWholeDocumentBeforeAnyHash) {
  const std::pair<std::string, std::string> cases[] = {
      {index_of(object("a", std::string(40, 'A'), 1)), "hash " + std::string(40, 'A')},
      // The shape of every record is read before any hash is judged.
      {index_of(object("a", std::string(40, 'A'), 1) + R"(,"b":{"hash":")" + kA + "\"}"),
       "struct AssetObject b.size: missing"},
  };
  // Each case must fail and print a line starting with the "quillmor: asset index: " prefix
  // followed by the expected fault. In the second case, record "a" has an uppercase hash but
  // record "b" lacks a size, and the missing size is what gets reported.
  for (const auto& [document, line] : cases) {
    ::testing::internal::CaptureStderr();
    auto targets = parse_asset_index(document, kVendor, policy());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(targets.ok()) << document;
    EXPECT_TRUE(said.starts_with("quillmor: asset index: " + line)) << said;
  }
}

TEST(AssetIndex, AnEmptyIndexHasNoTargets) {
  // An empty objects member beside an unrelated extra member is accepted and gives no targets.
  auto targets = parse_asset_index(R"({"objects":{},"other":1})", kVendor, policy());
  ASSERT_TRUE(targets.ok());
  EXPECT_TRUE(targets->empty());
}

}  // namespace
}  // namespace quillmor::install
