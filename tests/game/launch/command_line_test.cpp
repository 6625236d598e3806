// The game's command line: placeholders, the platform filters of the arguments, the fixed
// flags and their place, the classpath, the memory setting, quick play, and a game folder whose
// path is not UTF-8.

#include "game/launch/command_line.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/launch/memory.h"
#include "game/launch/path_text.h"
#include "game/launch/quick_play.h"
#include "game/launch/substitute.h"
#include "release/schema.h"
#include "support/manifest_fixture.h"

namespace quillmor::game::launch {
namespace {

namespace schema = release::schema;
using Strings = std::vector<std::string>;

// substitute scans the text once, left to right, replacing each "${name}" whose name is in the
// table.
TEST(Substitute, FillsKnownNamesInOnePass) {
  // "loop" maps to a placeholder text to show that inserted values are not scanned again, and
  // "empty" shows a placeholder can vanish.
  const Placeholders table = {{"a", "1"}, {"game_directory", "/g"}, {"loop", "${a}"}, {"empty", ""}};
  struct Row {
    const char* text;
    const char* expected;
  };
  // Unknown names, an empty name and an unclosed "${" stay as written. A name ends at the first
  // "}", so "${${a}}" looks up "${a", finds nothing and is kept whole.
  const std::vector<Row> rows = {
      {"${a}", "1"},
      {"--dir=${game_directory}/x", "--dir=/g/x"},
      {"${a}${a}-${a}", "11-1"},
      {"${unknown}", "${unknown}"},
      {"x${unknown}y${a}", "x${unknown}y1"},
      {"${}", "${}"},
      {"${a", "${a"},
      {"pre ${a} and ${game_directory", "pre 1 and ${game_directory"},
      {"${loop}", "${a}"},  // a value is never scanned again
      {"${empty}|", "|"},
      {"$a {a} $", "$a {a} $"},
      {"${${a}}", "${${a}}"},  // the name runs to the first "}"
      {"}${a}}", "}1}"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(substitute(row.text, table), row.expected) << row.text;
}

TEST(MemorySetting, FollowsTheInstalledMemory) {
  struct Row {
    std::optional<std::uint64_t> installed;
    std::uint64_t setting;
  };
  // No reading gives 2048, and anything up to 2048 installed gives the 1024 floor. 3000 gives
  // 1976, while 4096, 6000 and 8192 give half. Above that the cap of 4096 holds, and the largest
  // uint64 does not overflow.
  const std::vector<Row> rows = {
      {std::nullopt, 2048}, {0, 1024},    {1000, 1024}, {2048, 1024},  {3000, 1976},
      {4096, 2048},         {6000, 3000}, {8192, 4096}, {65536, 4096}, {~std::uint64_t{0}, 4096}};
  for (const auto& row : rows) {
    EXPECT_EQ(memory_setting(row.installed), row.setting) << row.installed.value_or(0);
  }
}

TEST(QuickPlay, BracketsABareIpv6AddressOnly) {
  // A host name or IPv4 address just gets ":port" appended. A bare IPv6 address is bracketed
  // first, and an already bracketed one is not bracketed twice.
  EXPECT_EQ(quick_play("203.0.113.5", 7000),
            (std::array<std::string, 2>{"--quickPlayMultiplayer", "203.0.113.5:7000"}));
  EXPECT_EQ(quick_play("play.demo.test", 25565)[1], "play.demo.test:25565");
  EXPECT_EQ(quick_play("2001:db8::1", 7000)[1], "[2001:db8::1]:7000");
  EXPECT_EQ(quick_play("[2001:db8::1]", 7000)[1], "[2001:db8::1]:7000");
  EXPECT_EQ(quick_play("::1", 1)[1], "[::1]:1");
  EXPECT_EQ(quick_play("[::1]", 1)[1], "[::1]:1");
}

class GameCommandLine : public ::testing::Test {
 protected:
  // Overwrites keys of the fixture's "launch" object, then dumps and reparses it so the ordered
  // document becomes the plain json that from_json takes.
  schema::ReleaseManifest manifest(nlohmann::ordered_json changes = nlohmann::ordered_json::object()) {
    auto document = quillmor::testing::valid_manifest();
    for (auto& [key, value] : changes.items()) document["launch"][key] = value;
    auto parsed = schema::ReleaseManifest::from_json(nlohmann::json::parse(document.dump()));
    EXPECT_TRUE(parsed) << parsed.error().message;
    return std::move(*parsed);
  }

  Result<launch::CommandLine> build(const schema::ReleaseManifest& m, std::uint64_t memory = 4096,
                                    schema::Platform platform = schema::Platform{"macos", "aarch64"}) {
    // The arguments are, in order: game folder, manifest, platform, the text that fills
    // ${launcher_version}, the text that fills ${auth_uuid}, and the maximum heap in megabytes.
    return Launch{game_dir_, m, platform, "0.2.0", "6f1c-account", memory}.command_line();
  }

  std::filesystem::path game_dir_ = "/home/p/Quillmor/game";
};

TEST_F(GameCommandLine, PutsEveryPieceInItsPlace) {
  using J = nlohmann::ordered_json;
  // An entry with no os or arch applies everywhere. Otherwise both lists must match, so "-Dintel"
  // is dropped on aarch64, and an empty arch list matches no platform.
  auto m = manifest(
      {{"jvmArgs", J::array({{{"value", "-Dcp=${classpath}"}},
                             {{"value", "-Dnatives=${natives_directory}"}},
                             {{"value", "-Dlinux"}, {"os", J::array({"linux"})}},
                             {{"value", "-Dintel"}, {"os", J::array({"macos"})}, {"arch", J::array({"x86_64"})}},
                             {{"value", "-Dnever"}, {"arch", J::array()}},
                             {{"value", "-Dmac-arm"}, {"os", J::array({"macos"})}, {"arch", J::array({"aarch64"})}}})},
       {"gameArgs", J::array({{{"value", "--username"}},
                              {{"value", "${auth_player_name}"}},
                              {{"value", "--uuid=${auth_uuid}"}},
                              {{"value", "--assets"}},
                              {{"value", "${assets_root}"}},
                              {{"value", "--assetIndex"}},
                              {{"value", "${assets_index_name}"}},
                              {{"value", "--version=${launcher_version}"}},
                              {{"value", "${game_directory}"}},
                              {{"value", "${user_home}"}}})}});
  auto line = build(m);
  ASSERT_TRUE(line) << line.error().code();
  EXPECT_EQ(line->java, "/home/p/Quillmor/game/runtime/bin/java");
  const std::string g = game_dir_.string();
  // The heap flags come first, then the filtered jvmArgs, the two fixed -XX flags, the main class
  // and the game arguments. The classpath joins absolute paths with ":". ${user_home} is not in
  // the table, so it stays as written.
  EXPECT_EQ(line->args,
            (Strings{"-Xms1024M", "-Xmx4096M", "-Dcp=" + g + "/libraries/a.jar:" + g + "/mods/quillmor.jar",
                     "-Dnatives=" + g + "/.quillmor/natives/2024.05.01-3", "-Dmac-arm", "-XX:+DisableAttachMechanism",
                     "-XX:-EnableDynamicAgentLoading", "net.fabricmc.loader.impl.launch.knot.KnotClient", "--username",
                     "Player", "--uuid=6f1c-account", "--assets", g + "/assets", "--assetIndex", "5", "--version=0.2.0",
                     g, "${user_home}"}));
}

TEST_F(GameCommandLine, InitialHeapIsAtMost1024AndTheClasspathFollowsThePlatform) {
  using J = nlohmann::ordered_json;
  auto m = manifest({{"jvmArgs", J::array({{{"value", "${classpath}"}}})},
                     {"classpath", J::array({"libraries/a.jar", "mods/quillmor.jar", "natives/x.so"})}});
  // At 1024 the initial and maximum heap are equal, and at 512 the initial heap drops with it, so
  // the initial heap is the smaller of 1024 and the setting.
  auto line = build(m, 1024);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->args[0], "-Xms1024M");
  EXPECT_EQ(line->args[1], "-Xmx1024M");
  // natives/x.so is listed for x86_64 only.
  const std::string g = game_dir_.string();
  EXPECT_EQ(line->args[2], g + "/libraries/a.jar:" + g + "/mods/quillmor.jar");
  auto small = build(m, 512);
  ASSERT_TRUE(small);
  EXPECT_EQ(Strings(small->args.begin(), small->args.begin() + 2), (Strings{"-Xms512M", "-Xmx512M"}));
}

TEST_F(GameCommandLine, NoRuntimeForThePlatformIsUnsupported) {
  // The fixture has no runtime for macOS on x86_64, so building fails with platform_unsupported.
  auto line = build(manifest(), 4096, schema::Platform{"macos", "x86_64"});
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().code(), "platform_unsupported");
}

TEST_F(GameCommandLine, AGameFolderThatIsNotUtf8IsStorageUnavailable) {
  // The path holds a stray 0xff and a two-byte sequence cut off at the end, and both must be
  // refused.
  game_dir_ = std::filesystem::path("/home/p/Quill\xffmor\xc3");
  ::testing::internal::CaptureStderr();
  auto line = build(manifest());
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().code(), "storage_unavailable");
  // Each bad sequence shown as U+FFFD.
  EXPECT_EQ(diagnostics, "quillmor: game path is not valid UTF-8: /home/p/Quill\xEF\xBF\xBDmor\xEF\xBF\xBD\n");
  // A path with valid multi-byte UTF-8, such as "ø", is accepted by path_str.
  EXPECT_TRUE(path_str("/home/p/Quillmør"));
}

}  // namespace
}  // namespace quillmor::game::launch
