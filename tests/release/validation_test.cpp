/*
 * Tests release-manifest validation at two levels. The whole-manifest cases each edit a fresh copy
 * of the fixture manifest, run it through parsing and validate() against a policy built on the CDN
 * base, and expect one exact error. Because only the first failure is reported, the expected
 * messages also fix the order in which the checks run. The remaining tests call check_runtime,
 * check_substitutions, is_release_id and is_relative_path directly, with tables of accepted and
 * refused inputs.
 */
#include "release/validation.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release/url_policy.h"
#include "release/versioned.h"
#include "support/manifest_fixture.h"

namespace quillmor::release::schema {
namespace {

using J = nlohmann::ordered_json;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
// return void.
UrlPolicy policy() {
  auto cdn = url::Url::parse("https://cdn.example");
  EXPECT_TRUE(cdn);
  auto made = UrlPolicy::create(*cdn, false);
  EXPECT_TRUE(made);
  return *made;
}

// Serialises the edited JSON and parses it back, so a case can change any field. A parse error is
// returned as the result and never reaches validate().
Result<void, ManifestError> validate(const J& document) {
  auto manifest = parse_versioned<ReleaseManifest>(document.dump(), "manifest");
  if (!manifest) return manifest.error();
  return manifest->validate(policy(), testing::kFixturePlatform);
}

// Every other case starts from this fixture, so a failure there can only come from the one change
// the case makes.
TEST(Validate, TheFixtureIsValid) {
  auto result = validate(testing::valid_manifest());
  EXPECT_TRUE(result) << result.error().message();
}

// The name labels the failure output, change edits a fresh fixture copy, and expected must equal
// the returned error exactly.
struct Case {
  const char* name;
  std::function<void(J&)> change;
  ManifestError expected;
};

ManifestError invalid(std::string message) { return ManifestError::invalid(std::move(message)); }

// A copy of the fixture's first runtime with only the os/arch pair changed, so an added runtime
// breaks no rule except the one the case sets up.
J runtime_for(const char* os, const char* arch) {
  J runtime = testing::valid_manifest()["runtimes"][0];
  runtime["os"] = os;
  runtime["arch"] = arch;
  return runtime;
}

// Each case breaks one rule; the message shows which check caught it, and so the order.
TEST(Validate, EachRuleFailsWithItsOwnMessage) {
  // One byte over the 1024-byte argument that WhatTheRulesAllow accepts. It is captured by
  // reference at the "argument too long" case and outlives the table.
  const std::string long_arg(1025, 'x');
  const std::vector<Case> cases = {
      {"bad release id", [](J& m) { m["releaseId"] = "2024.5.01-3"; }, invalid("releaseId")},
      {"no managed dirs", [](J& m) { m["managedDirs"] = J::array(); }, invalid("managedDirs is empty")},
      {"empty managed dir",
       [](J& m) {
         // The bad entry follows a valid one, so every entry is checked and the message quotes the
         // offending one.
         m["managedDirs"] = J::array({"mods", ""});
       },
       invalid("managedDirs: \"\"")},
      {"managed dir with a dot", [](J& m) { m["managedDirs"] = J::array({"config.d"}); },
       invalid("managedDirs: \"config.d\"")},
      {"managed dir quoted form", [](J& m) { m["managedDirs"] = J::array({"a\"b\\\n"}); },
       invalid("managedDirs: \"a\\\"b\\\\\\n\"")},
      {"file path climbs", [](J& m) { m["files"][1]["path"] = "mods/../../x"; }, invalid("path \"mods/../../x\"")},
      {"file sha256 upper case", [](J& m) { m["files"][0]["sha256"] = std::string(64, 'A'); },
       invalid("sha256 of libraries/a.jar")},
      {"file sha256 short", [](J& m) { m["files"][0]["sha256"] = std::string(63, 'a'); },
       invalid("sha256 of libraries/a.jar")},
      // A file for another processor is still checked.
      {"other-platform file url", [](J& m) { m["files"][2]["url"] = "http://cdn.example/x.so"; },
       invalid("URL is not allowed: http://cdn.example/x.so")},
      {"asset id with slash", [](J& m) { m["assets"]["id"] = "a/b"; }, invalid("assets.id")},
      {"asset id empty", [](J& m) { m["assets"]["id"] = ""; }, invalid("assets.id")},
      {"asset sha1 of sha256 length", [](J& m) { m["assets"]["sha1"] = std::string(64, 'a'); }, invalid("assets.sha1")},
      {"asset size 0", [](J& m) { m["assets"]["size"] = 0; }, invalid("assets.sha1")},
      {"asset url elsewhere", [](J& m) { m["assets"]["url"] = "https://evil.example/5.json"; },
       invalid("URL is not allowed: https://evil.example/5.json")},
      {"two runtimes for one pair", [](J& m) { m["runtimes"].push_back(m["runtimes"][0]); },
       invalid("two runtimes for macos/aarch64")},
      {"other runtime url is checked",
       [](J& m) {
         // This runtime is for another platform, yet its URL is still judged: a non-default port
         // on a host other than the CDN is refused.
         J other = runtime_for("windows", "x86_64");
         other["url"] = "https://libraries.minecraft.net:8443/jre.zip";
         m["runtimes"].push_back(other);
       },
       invalid("URL is not allowed: https://libraries.minecraft.net:8443/jre.zip")},
      {"other runtime sha256 is checked",
       [](J& m) {
         // The root is renamed so the message names this runtime rather than the fixture's. A
         // one-character hash fails the sha256 rule.
         J other = runtime_for("linux", "x86_64");
         other["root"] = "runtime-linux";
         other["sha256"] = "0";
         m["runtimes"].push_back(other);
       },
       invalid("sha256 of runtime-linux")},
      {"no runtime for the platform",
       [](J& m) {
         // By the duplicate case above, runtime 0 is macos/aarch64. This list leaves that pair
         // out, so the result is PlatformUnsupported instead of an invalid() message.
         m["runtimes"] = J::array({runtime_for("macos", "x86_64"), runtime_for("linux", "aarch64")});
       },
       ManifestError(ManifestError::PlatformUnsupported)},
      {"runtime checked after it is found", [](J& m) { m["runtimes"][0]["format"] = "7z"; },
       invalid("runtime format 7z")},
      {"platform file inside the runtime", [](J& m) { m["files"][1]["path"] = "Runtime/bin/x"; },
       invalid("Runtime/bin/x is inside the runtime")},
      // Every runtime reinstall removes its root: the root must not hold the game's own data.
      {"runtime root at the assets", [](J& m) { m["runtimes"][0]["root"] = "assets"; },
       invalid("assets is inside the runtime")},
      {"runtime root inside the assets", [](J& m) { m["runtimes"][0]["root"] = "Assets/objects"; },
       invalid("Assets/objects is inside the runtime")},
      {"runtime root at a managed folder", [](J& m) { m["runtimes"][0]["root"] = "Mods"; },
       invalid("mods is inside the runtime")},
      {"runtime root at a managed folder without platform files",
       [](J& m) {
         // The managed folder holds no file, so the clash with the runtime root is found from
         // managedDirs itself.
         m["managedDirs"].push_back("versions");
         m["runtimes"][0]["root"] = "versions";
       },
       invalid("versions is inside the runtime")},
      {"runtime root at a game file", [](J& m) { m["runtimes"][0]["root"] = "libraries/a.jar"; },
       invalid("libraries/a.jar is inside the runtime")},
      {"runtime root above a game file", [](J& m) { m["runtimes"][0]["root"] = "libraries"; },
       invalid("libraries is inside the runtime")},
      {"runtime root inside a game file", [](J& m) { m["runtimes"][0]["root"] = "mods/quillmor.jar/jre"; },
       invalid("runtime root mods/quillmor.jar/jre is inside mods/quillmor.jar")},
      {"paths differing in case only",
       [](J& m) {
         // The classpath is pointed at a listed path so that only the case-insensitive duplicate
         // rule can fail. The message names the second of the pair.
         m["files"][0]["path"] = "Mods/a.jar";
         m["files"][1]["path"] = "mods/A.JAR";
         m["launch"]["classpath"] = J::array({"Mods/a.jar"});
       },
       invalid("duplicate path mods/A.JAR")},
      {"no main class", [](J& m) { m["launch"]["mainClass"] = ""; }, invalid("launch")},
      {"empty classpath", [](J& m) { m["launch"]["classpath"] = J::array(); }, invalid("launch")},
      {"classpath entry without file", [](J& m) { m["launch"]["classpath"].push_back("libraries/b.jar"); },
       invalid("classpath entry libraries/b.jar is not in files")},
      {"argument too long",
       [&](J& m) {
         // Only the length is wrong; the value holds no placeholder.
         m["launch"]["gameArgs"].push_back({{"value", long_arg}});
       },
       invalid("launch argument is too long")},
      {"unknown placeholder in a jvm argument of another os",
       [](J& m) {
         // The argument is limited to windows, yet its placeholder is still checked.
         m["launch"]["jvmArgs"].push_back({{"value", "-Dx=${user_home}"}, {"os", J::array({"windows"})}});
       },
       invalid("unknown substitution ${user_home}")},
      {"jvm arguments before game arguments",
       [](J& m) {
         // Both arguments are bad and the gameArgs one is added first, but the message names
         // ${first}, so jvmArgs are checked before gameArgs.
         m["launch"]["gameArgs"].push_back({{"value", "${second}"}});
         m["launch"]["jvmArgs"].push_back({{"value", "${first}"}});
       },
       invalid("unknown substitution ${first}")},
      // Order: the release id is judged before everything else is looked at.
      {"first failure wins",
       [](J& m) {
         // The second break is never reported.
         m["releaseId"] = "x";
         m["managedDirs"] = J::array();
       },
       invalid("releaseId")},
      {"urls and hashes of all runtimes before the missing platform",
       [](J& m) {
         // The only runtime is for another platform and has a bad hash. The hash error wins over
         // PlatformUnsupported, so all runtimes are checked before the platform's runtime is
         // looked up.
         J other = runtime_for("linux", "x86_64");
         other["sha256"] = "bad";
         m["runtimes"] = J::array({other});
       },
       invalid("sha256 of runtime")},
  };
  // ASSERT_FALSE ends the test when a case unexpectedly passes, because result.error() would not
  // hold an error then.
  for (const Case& c : cases) {
    J document = testing::valid_manifest();
    c.change(document);
    auto result = validate(document);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().message();
  }
}

// Near misses of the rules above: each edited fixture must still validate.
TEST(Validate, WhatTheRulesAllow) {
  const std::vector<std::pair<const char*, std::function<void(J&)>>> cases = {
      {"case-only duplicates on different processors",
       [](J& m) {
         // The two paths differ only in case, but their arch lists do not overlap, so the
         // duplicate rule applies per processor.
         m["files"][0]["path"] = "mods/a.jar";
         m["files"][0]["arch"] = J::array({"aarch64"});
         m["files"][1]["path"] = "mods/A.JAR";
         m["files"][1]["arch"] = J::array({"x86_64"});
         m["launch"]["classpath"] = J::array({"mods/a.jar"});
       }},
      {"a runtime root below a managed folder", [](J& m) { m["runtimes"][0]["root"] = "mods/jre"; }},
      {"a runtime root that only begins like the assets", [](J& m) { m["runtimes"][0]["root"] = "assets-runtime"; }},
      {"a file beside the runtime root",
       [](J& m) {
         // A sibling of the runtime root whose name begins the same way. A shared prefix alone
         // does not put a path inside the runtime.
         J file = m["files"][1];
         file["path"] = "runtime-extra/x";
         m["files"].push_back(file);
       }},
      {"a runtime for macos on another processor",
       [](J& m) { m["runtimes"].push_back(runtime_for("macos", "x86_64")); }},
      {"an argument of exactly 1024 bytes",
       [](J& m) {
         // The exact limit: 1024 passes, and the 1025 of long_arg fails.
         m["launch"]["gameArgs"].push_back({{"value", std::string(1024, 'y')}});
       }},
      {"an archive prefix of 256 bytes", [](J& m) { m["runtimes"][0]["archivePrefix"] = std::string(256, 'p'); }},
      {"an empty archive prefix", [](J& m) { m["runtimes"][0]["archivePrefix"] = ""; }},
      {"a classpath entry of another platform's file",
       [](J& m) { m["launch"]["classpath"].push_back("natives/x.so"); }},
      {"every placeholder",
       [](J& m) {
         // Each value names one placeholder and then ends in "$ {}". That tail never forms "${",
         // so it is plain text.
         for (const char* name : {"classpath", "auth_uuid", "assets_root", "game_directory", "launcher_version",
                                  "auth_player_name", "assets_index_name", "natives_directory"}) {
           m["launch"]["gameArgs"].push_back({{"value", std::string("--x=${") + name + "}$ {}"}});
         }
       }},
      {"the asset index on the CDN", [](J& m) { m["assets"]["url"] = "https://cdn.example:443/v1/assets/5.json"; }},
  };
  // Each case copies the fixture afresh, so the edits do not add up across cases.
  for (const auto& [name, change] : cases) {
    J document = testing::valid_manifest();
    change(document);
    auto result = validate(document);
    // gtest evaluates the streamed message only on failure, so error() is called only when there
    // is an error.
    EXPECT_TRUE(result) << name << ": " << result.error().message();
  }
}

// Cases are listed in the order check_runtime applies its rules. Each one breaks a single rule of
// an otherwise valid runtime.
TEST(CheckRuntime, RulesInOrder) {
  // Parses the fixture to get a typed Runtime that the cases can edit field by field.
  auto base = parse_versioned<ReleaseManifest>(testing::valid_manifest().dump(), "manifest");
  ASSERT_TRUE(base);
  const Runtime valid = base->runtimes[0];
  // The archive prefix fails above 256 bytes (256 passes in WhatTheRulesAllow) and then by the
  // path rule, which refuses the trailing slash of "jdk/". Runtime file paths are compared
  // case-insensitively for duplicates.
  const std::vector<std::pair<std::function<void(Runtime&)>, ManifestError>> cases = {
      {[](Runtime& r) { r.format = "tar"; }, invalid("runtime format tar")},
      {[](Runtime& r) { r.root = "/runtime"; }, invalid("path \"/runtime\"")},
      {[](Runtime& r) { r.java = "../bin/java"; }, invalid("path \"../bin/java\"")},
      {[](Runtime& r) { r.archive_prefix = std::string(257, 'p'); }, invalid("archivePrefix is too long")},
      {[](Runtime& r) { r.archive_prefix = "jdk/"; }, invalid("path \"jdk/\"")},
      {[](Runtime& r) { r.files.clear(); }, invalid("runtime has no files")},
      {[](Runtime& r) { r.files[1].path = "lib//modules"; }, invalid("path \"lib//modules\"")},
      {[](Runtime& r) { r.files[1].sha256 = std::string(64, 'g'); }, invalid("sha256 of lib/modules")},
      {[](Runtime& r) { r.files[1].path = "BIN/Java"; }, invalid("duplicate runtime path BIN/Java")},
      {[](Runtime& r) { r.java = "bin/Java"; }, invalid("runtime java is not in files")},
  };
  // The unmodified runtime must pass, or every case below proves nothing.
  EXPECT_TRUE(check_runtime(valid));
  // Each case edits its own copy of valid, so the edits never accumulate.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Runtime runtime = valid;
    cases[i].first(runtime);
    auto result = check_runtime(runtime);
    ASSERT_FALSE(result) << "case " << i;
    EXPECT_EQ(result.error(), cases[i].second) << "case " << i << ": " << result.error().message();
  }
}

// Only "${" opens a placeholder, and the name inside must match a known one exactly, with no
// spaces or case change. A missing "}" reports the whole value.
TEST(CheckSubstitutions, PlaceholdersMustBeKnownAndClosed) {
  // nullopt means the value must pass; otherwise it must fail with exactly that message.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"plain text", std::nullopt},
      {"$ and { alone: $HOME {x} $", std::nullopt},
      {"${classpath}:${natives_directory}", std::nullopt},
      {"${ classpath}", "unknown substitution ${ classpath}"},
      {"${}", "unknown substitution ${}"},
      {"${Classpath}", "unknown substitution ${Classpath}"},
      {"a ${classpath} b ${game_dir}", "unknown substitution ${game_dir}"},
      {"-cp ${classpath", "unterminated substitution in \"-cp ${classpath\""},
      {"${auth_uuid} then ${", "unterminated substitution in \"${auth_uuid} then ${\""},
  };
  for (const auto& [value, message] : cases) {
    auto result = check_substitutions(value);
    if (!message) {
      EXPECT_TRUE(result) << value;
    } else {
      ASSERT_FALSE(result) << value;
      EXPECT_EQ(result.error(), invalid(*message)) << value;
    }
  }
}

TEST(IsReleaseId, DateDotsHyphenAndANumberWithoutLeadingZero) {
  // Digits are matched by shape only (month 13 passes) and must be ASCII. The trailing number must
  // be positive and have no leading zero or sign.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"2024.05.01-3", true},   {"2024.13.99-120", true},  // values are not range-tested
      {"2024.5.01-3", false},   {"2024.05.01-03", false},  {"2024.05.01-0", false},   {"2024.05.01-", false},
      {"2024.05.01", false},    {"20240501-3", false},     {"2024.05.01.1-3", false}, {"2024.05-3", false},
      {"2024.05.01-3a", false}, {"2024.05.01-3-4", false}, {"a024.05.01-3", false},   {"", false},
      {"２024.05.01-3", false}, {"2024.05.01-+3", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_release_id(text), expected) << text;
}

TEST(IsRelativePath, RefusesEverythingThatCouldLeaveOrHide) {
  // At most 512 bytes, and only a limited ASCII set. No empty, dot-only, dot-leading or
  // dot-trailing component, and no leading or doubled slash. A reserved device name is refused in
  // any component and in any case, whether alone or before an extension. Near names such as COM10,
  // COM0 or lpt pass.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mods/quillmor.jar", true},
      {"a", true},
      {"_x/+y/-z.tar.gz", true},
      {"COM10", true},
      {"con_x", true},
      {"COM0.txt", true},
      {"lpt", true},
      {std::string(512, 'a'), true},
      {std::string(513, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/./b", false},
      {"a/../b", false},
      {".hidden", false},
      {"a/.hidden", false},
      {"trailing.", false},
      {"/abs", false},
      {"a//b", false},
      {"a/", false},
      {"a\\b", false},
      {"a b", false},
      {"a:b", false},
      {"caf\xc3\xa9", false},
      {"con.txt", false},
      {"aux", false},
      {"dir/Lpt3.log", false},
      {"NUL", false},
      {"com1", false},
      {"prn.tar.gz", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_relative_path(text), expected) << text;
}

}  // namespace
}  // namespace quillmor::release::schema
