/*
 * Tests the release manifest reader and its platform helpers. Every document goes through read,
 * which hands the text to parse_versioned under the name "manifest", so each Invalid message is
 * expected to begin with "manifest: ". Most cases start from testing::valid_manifest, change one
 * spot through a JSON pointer, and check the error kind. The Platform tests ask files_for,
 * runtime_for and classpath_for about testing::kFixturePlatform, and they compare addresses to
 * show that the results point into the parsed manifest. Channel names are checked last, as an
 * exact, case-sensitive round trip.
 */
#include "release/schema.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release/versioned.h"
#include "support/manifest_fixture.h"

namespace quillmor::release::schema {
namespace {

using J = nlohmann::ordered_json;

// The document name passed here is the prefix that every Invalid message in these tests is
// expected to carry.
Result<ReleaseManifest, ManifestError> read(const std::string& text) {
  return parse_versioned<ReleaseManifest>(text, "manifest");
}

// Dumps the edited JSON back to text so that a test which changes a J takes the same text path as
// a downloaded document.
Result<ReleaseManifest, ManifestError> read(const J& document) { return read(document.dump()); }

TEST(ParseVersioned, ReadsEveryFieldOfAVersionOneManifest) {
  // The fixture holds three files, the third limited to x86_64, and one runtime with two files,
  // the second of which has no executable key.
  auto manifest = read(testing::valid_manifest());
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->release_id, "2024.05.01-3");
  EXPECT_EQ(manifest->components.fabric_loader, "0.15.0");
  EXPECT_EQ(manifest->components.mod, "1.4.2");
  ASSERT_EQ(manifest->files.size(), 3u);
  EXPECT_EQ(manifest->files[1].path, "mods/quillmor.jar");
  EXPECT_EQ(manifest->files[1].size, 5u);
  EXPECT_FALSE(manifest->files[0].arch.has_value());
  EXPECT_EQ(manifest->files[2].arch, (std::vector<std::string>{"x86_64"}));
  EXPECT_EQ(manifest->assets.sha1, std::string(40, 'd'));
  ASSERT_EQ(manifest->runtimes.size(), 1u);
  const Runtime& runtime = manifest->runtimes[0];
  EXPECT_EQ(runtime.archive_prefix, "jdk");
  ASSERT_EQ(runtime.files.size(), 2u);
  EXPECT_TRUE(runtime.files[0].executable);
  EXPECT_FALSE(runtime.files[1].executable);  // absent means false
  EXPECT_EQ(manifest->launch.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(manifest->launch.game_args[1].value, "${game_directory}");
  EXPECT_EQ(manifest->managed_dirs, (std::vector<std::string>{"mods", "libraries"}));
}

// Once schemaVersion is a non-negative integer other than 1, the rest of the document is never
// looked at. The first case has no manifest fields at all, and the third pairs the version with a
// releaseId of the wrong type, yet both give LauncherOutdated rather than Invalid. Integers too
// large for 64 bits still count as outdated, not as missing.
TEST(ParseVersioned, AnyOtherNonNegativeVersionIsLauncherOutdatedWhateverTheContent) {
  for (const char* text :
       {R"({"schemaVersion": 2, "entirely": ["another", "layout"]})", R"({"schemaVersion": 0})",
        R"({"releaseId": 5, "schemaVersion": 18446744073709551615})", R"({"schemaVersion": 18446744073709551616})",
        R"({"schemaVersion": 123456789012345678901234})"}) {
    auto manifest = read(std::string(text));
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error(), ManifestError(ManifestError::LauncherOutdated)) << text;
  }
}

// A version written as a float, a string, a negative number or null, a missing key, and a document
// that is not an object all give one message. The last case shows that only the top-level key
// counts: a huge integer in an inner object does not stand in for the outer 1e20.
TEST(ParseVersioned, AVersionThatIsNotANonNegativeIntegerIsNoSchemaVersion) {
  for (const char* text :
       {R"({"schemaVersion": 1.0})", R"({"schemaVersion": "1"})", R"({"schemaVersion": -1})",
        R"({"schemaVersion": 1e0})", R"({"schemaVersion": null})", R"({"other": 1})", R"([1])", R"("schemaVersion")",
        // Beyond 64 bits, but not written as an integer.
        R"({"schemaVersion": 1e20})", R"({"schemaVersion": 2.5e19})", R"({"schemaVersion": 18446744073709551616.0})",
        R"({"schemaVersion": -18446744073709551616})",
        R"({"inner": {"schemaVersion": 18446744073709551616}, "schemaVersion": 1e20})"}) {
    auto manifest = read(std::string(text));
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error(), ManifestError::invalid("manifest: no schemaVersion")) << text;
  }
}

// Broken JSON is also Invalid, but it carries the parser's message; the last expectation keeps
// that apart from the missing-version message. Trailing text and a trailing comma both count as
// broken.
TEST(ParseVersioned, TextThatIsNotJsonIsInvalidNamingTheDocument) {
  for (const char* text : {"", "{", R"({"schemaVersion": 2} trailing)", R"({"schemaVersion": 2,})"}) {
    auto manifest = read(std::string(text));
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error().kind(), ManifestError::Invalid) << text;
    EXPECT_TRUE(manifest.error().message().starts_with("manifest: ")) << manifest.error().message();
    EXPECT_NE(manifest.error().message(), "manifest: no schemaVersion");
  }
}

// A duplicate releaseId fails the whole document with Invalid instead of having one of the two
// values picked.
TEST(ParseVersioned, ARepeatedKeyIsRefusedRatherThanResolved) {
  // Two readers of one signed document must never see two different manifests.
  auto manifest =
      read(std::string(R"({"schemaVersion": 1, "releaseId": "2024.01.01-1", "releaseId": "2024.01.01-2"})"));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind(), ManifestError::Invalid);
  EXPECT_TRUE(manifest.error().message().starts_with("manifest: ")) << manifest.error().message();
}

// A broken field: where it is and what goes there.
struct Breakage {
  const char* name;
  // A JSON pointer into a copy of the fixture; indexing the document with it overwrites that spot,
  // or creates it if absent.
  J::json_pointer where;
  J value;
};

// Each Breakage is applied to a fresh copy of the fixture, so cases never pile up. The second loop
// deletes one required key at a time by erasing back() from its parent: for example,
// "/runtimes/0/files/1/size" erases "size" from runtimes[0].files[1].
TEST(ParseVersioned, WrongTypesAndMissingRequiredKeysMakeTheDocumentInvalid) {
  const std::vector<Breakage> cases = {
      {"negative size", J::json_pointer("/files/0/size"), -1},
      {"fractional size", J::json_pointer("/files/0/size"), 1.5},
      {"size as text", J::json_pointer("/assets/size"), "100"},
      {"executable null", J::json_pointer("/runtimes/0/files/0/executable"), nullptr},
      {"executable as text", J::json_pointer("/runtimes/0/files/0/executable"), "true"},
      {"required string null", J::json_pointer("/releaseId"), nullptr},
      {"os not a list", J::json_pointer("/files/0/os"), "macos"},
      {"os list of numbers", J::json_pointer("/files/0/os"), J::array({1})},
      {"files not a list", J::json_pointer("/files"), J::object()},
      {"component not text", J::json_pointer("/components/java"), 17},
      {"argument not an object", J::json_pointer("/launch/jvmArgs/0"), "-Xss1M"},
  };
  for (const Breakage& c : cases) {
    J document = testing::valid_manifest();
    document[c.where] = c.value;
    auto manifest = read(document);
    ASSERT_FALSE(manifest) << c.name;
    EXPECT_EQ(manifest.error().kind(), ManifestError::Invalid) << c.name;
    EXPECT_TRUE(manifest.error().message().starts_with("manifest: ")) << c.name;
  }
  for (const char* required :
       {"/releaseId", "/components/mod", "/files/0/sha256", "/assets/sha1", "/runtimes/0/archivePrefix",
        "/runtimes/0/files/1/size", "/launch/gameArgs", "/managedDirs"}) {
    J document = testing::valid_manifest();
    J::json_pointer where(required);
    document[where.parent_pointer()].erase(where.back());
    auto manifest = read(document);
    ASSERT_FALSE(manifest) << required;
    EXPECT_EQ(manifest.error().kind(), ManifestError::Invalid) << required;
  }
}

// A null os or arch list reads the same as an absent one, with no value. Keys the schema does not
// know, at top level or inside a file entry, are skipped rather than refused.
TEST(ParseVersioned, NullOptionalListsAndUnknownKeysAreIgnored) {
  J document = testing::valid_manifest();
  document["files"][0]["os"] = nullptr;
  document["launch"]["jvmArgs"][0]["arch"] = nullptr;
  document["somethingNew"] = {{"nested", true}};
  document["files"][1]["mirror"] = "elsewhere";
  auto manifest = read(document);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_FALSE(manifest->files[0].os.has_value());
  EXPECT_FALSE(manifest->launch.jvm_args[0].arch.has_value());
}

TEST(Platform, ListsMatchWhenAbsentOrNamingThePlatform) {
  using L = PlatformList;
  // Each os and arch pair is tried against kFixturePlatform; the expected results show that
  // platform to be macos on aarch64.
  struct Case {
    L os, arch;
    bool applies;
  };
  const std::vector<Case> cases = {
      {L(), L(), true},
      {L({"macos"}), L(), true},
      {L({"linux", "macos"}), L({"aarch64"}), true},
      {L(std::vector<std::string>{}), L(), false},  // a present but empty list matches nothing
      {L(), L(std::vector<std::string>{}), false},
      {L({"macOS"}), L(), false},  // exact text
      {L({"macos"}), L({"x86_64"}), false},
      {L({"windows"}), L({"aarch64"}), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(applies_to(cases[i].os, cases[i].arch, testing::kFixturePlatform), cases[i].applies) << "case " << i;
  }
}

// files_for yields references in manifest order. Comparing the addresses with manifest->files
// elements shows that the x86_64 entry is filtered out and the others are the manifest's own
// objects.
TEST(Platform, FilesForKeepsManifestOrderAndReferencesTheManifest) {
  auto manifest = read(testing::valid_manifest());
  ASSERT_TRUE(manifest);
  std::vector<const ManifestFile*> files;
  for (const ManifestFile& file : manifest->files_for(testing::kFixturePlatform)) files.push_back(&file);
  ASSERT_EQ(files.size(), 2u);  // the x86_64 native is left out
  EXPECT_EQ(files[0], &manifest->files[0]);
  EXPECT_EQ(files[1], &manifest->files[1]);
}

// Four runtimes are built from the fixture's one: one with the wrong arch, one with os "MacOS",
// the original, and a copy with another root. runtime_for must return index 2, skipping the case
// mismatch and preferring the earlier of two exact matches. A platform with no runtime gives
// nullptr.
TEST(Platform, RuntimeForIsTheFirstExactMatch) {
  J document = testing::valid_manifest();
  J first = document["runtimes"][0];
  J other_arch = first;
  other_arch["arch"] = "x86_64";
  J upper = first;
  upper["os"] = "MacOS";
  J second = first;
  second["root"] = "runtime-2";
  document["runtimes"] = J::array({other_arch, upper, first, second});
  auto manifest = read(document);
  ASSERT_TRUE(manifest);
  const Runtime* runtime = manifest->runtime_for(testing::kFixturePlatform);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime, &manifest->runtimes[2]);
  EXPECT_EQ(manifest->runtime_for(Platform{"linux", "aarch64"}), nullptr);
}

// Classpath entries are kept only when a file that applies to the platform has that path, so
// "natives/x.so" and "missing.jar" drop out. The added aarch64-only jar stays, and the repeated
// quillmor.jar keeps both of its places.
TEST(Platform, ClasspathForKeepsEntriesWithAPlatformFileInOrderWithRepeats) {
  J document = testing::valid_manifest();
  document["files"].push_back({{"path", "libraries/arm.jar"},
                               {"url", "https://libraries.minecraft.net/arm.jar"},
                               {"sha256", testing::digest64('1')},
                               {"size", 1},
                               {"arch", J::array({"aarch64"})}});
  document["launch"]["classpath"] = J::array({"mods/quillmor.jar", "natives/x.so", "libraries/a.jar", "missing.jar",
                                              "libraries/arm.jar", "mods/quillmor.jar"});
  auto manifest = read(document);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(classpath_for(*manifest, testing::kFixturePlatform),
            (std::vector<std::string_view>{"mods/quillmor.jar", "libraries/a.jar", "libraries/arm.jar",
                                           "mods/quillmor.jar"}));
}

// channel_named also refuses the empty name, another letter case, unknown names and trailing white
// space.
TEST(Channel, NamesRoundTripAndNothingElseIsAChannel) {
  EXPECT_EQ(name(Channel::Stable), "stable");
  EXPECT_EQ(name(Channel::Beta), "beta");
  EXPECT_EQ(channel_named("stable"), Channel::Stable);
  EXPECT_EQ(channel_named("beta"), Channel::Beta);
  for (const char* other : {"", "Stable", "nightly", "stable "})
    EXPECT_FALSE(channel_named(other).has_value()) << other;
}

}  // namespace
}  // namespace quillmor::release::schema
