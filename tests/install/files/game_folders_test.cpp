#include "install/files/game_folders.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::install::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::snapshot;
using testing::TempDir;
using testing::write_file;

std::shared_ptr<GameFolders> open_game(const fs::path& game) {
  auto folders = GameFolders::open(game);
  EXPECT_TRUE(folders.ok()) << folders.error().message();
  return std::move(folders).value();
}

// A plain file where the folder "mods" must be, and a link to `outside` where "config/linked" must be.
void plant_obstacles(const fs::path& game, const fs::path& outside) {
  write_file(outside / "deep/y.txt", "not the launcher's");
  write_file(game / "mods", "a plain file");
  fs::create_directories(game / "config");
  fs::create_directory_symlink(outside, game / "config/linked");
}

TEST(GameFolders, RealMakesEveryFolderOnTheWayARealFolderAndNothingOutside) {
  TempDir dir;
  const fs::path game = dir / "not-yet/game";
  const fs::path outside = dir / "outside";
  plant_obstacles(game, outside);
  const auto before = snapshot(outside);
  auto folders = open_game(game);

  for (const char* folder : {"mods", "config/linked/deep", "config/linked/other/x", "config-b", "a/b/c"}) {
    SCOPED_TRACE(folder);
    auto real = folders->real(folder);
    ASSERT_TRUE(real.ok()) << real.error().message();
    EXPECT_EQ((*real)->where(), folder);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / folder)));
  }
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / "config/linked")));
  EXPECT_EQ(snapshot(outside), before);
  auto root = folders->real("");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ((*root)->where(), "");
}

TEST(GameFolders, RefusesPathsThatCouldLeaveBeforeMakingAnything) {
  TempDir dir;
  const fs::path game = dir / "game";
  auto folders = open_game(game);
  for (const char* folder : {"..", "../escape", "a/../../escape", "a//b", "./a", "a/", "/abs"}) {
    SCOPED_TRACE(folder);
    for (auto result : {folders->real(folder), folders->existing(folder)}) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), "path outside the game directory");
      EXPECT_EQ(result.error().errno_value(), 0);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "escape"));
  EXPECT_FALSE(fs::exists(game / "a"));
}

TEST(GameFolders, ExistingTellsMissingFromNotRealAndTouchesNothing) {
  TempDir dir;
  const fs::path game = dir / "game";
  write_file(game / "runtime/lib/x", "x");
  write_file(dir / "outside/java", "x");
  fs::create_directory_symlink(dir / "outside", game / "runtime/bin");
  write_file(game / "runtime/file", "x");
  fs::create_symlink(dir / "gone", game / "runtime/dangling");
  const auto before = snapshot(game);
  auto folders = open_game(game);
  struct Case {
    const char* folder;
    const char* outcome;  // "real", "missing" or "not real"
  };
  const Case cases[] = {
      {"runtime/lib", "real"},          {"runtime/new/deeper", "missing"},  {"other", "missing"},
      {"runtime/bin", "not real"},      {"runtime/bin/deeper", "not real"}, {"runtime/file/x", "not real"},
      {"runtime/dangling", "not real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto seen = folders->existing(c.folder);
    std::string outcome;
    if (!seen.ok()) {
      const auto code = seen.error().code();
      outcome = code == std::errc::not_a_directory || code == std::errc::too_many_symbolic_link_levels
                    ? "not real"
                    : seen.error().message();
    } else {
      outcome = *seen ? "real" : "missing";
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  EXPECT_EQ(snapshot(game), before);
}

// Each folder is opened once and handed on: what its name comes to stand for afterwards is never
// looked at again, so a link swapped in for it leads nowhere; once forgotten, the folder and the
// ones below it are opened again from above.
TEST(GameFolders, AFolderOpenedOnceIsHandedOnUntilItIsForgotten) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  auto folders = open_game(game);
  auto first = folders->real("assets/objects");
  ASSERT_TRUE(first.ok());
  auto again = folders->existing("assets/objects");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get());

  fs::rename(game / "assets", dir / "moved");
  fs::create_directory_symlink(outside, game / "assets");
  auto handed_on = folders->real("assets/objects");
  ASSERT_TRUE(handed_on.ok());
  ASSERT_TRUE((*handed_on)->open_for_writing("written", {}).ok());
  EXPECT_TRUE(fs::exists(dir / "moved/objects/written"));
  EXPECT_TRUE(fs::is_empty(outside));

  folders->forget("assets");
  auto reopened = folders->real("assets/objects");
  ASSERT_TRUE(reopened.ok());
  EXPECT_NE(reopened->get(), first->get());
  EXPECT_FALSE(fs::is_symlink(game / "assets"));
  EXPECT_TRUE(fs::is_empty(outside));
}

// More folders than stay open: those that fell out are opened again from the one above.
TEST(GameFolders, FoldersBeyondThoseKeptOpenAreOpenedAgainFromAbove) {
  TempDir dir;
  const fs::path game = dir / "game";
  auto folders = open_game(game);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      const std::string folder = "assets/objects/" + std::to_string(i);
      auto real = folders->real(folder);
      ASSERT_TRUE(real.ok()) << folder;
      EXPECT_EQ((*real)->where(), folder);
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(game / "assets/objects"), fs::directory_iterator()), 300);
}

}  // namespace
}  // namespace quillmor::install::files
