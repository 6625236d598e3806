/*
 * Checks swap_in, which moves a prepared staging folder into place at a root inside the game
 * directory. The fixture keeps the staging folder under .quillmor/tmp inside the game directory
 * and writes bin/java holding new into it before each test. It then passes swap_in the opened game
 * folders, the opened parent of staging, the staging name and a cancel callback. The tests cover
 * replacing an old root whole, a cancel that changes nothing, and links or files at or above the
 * root that must be replaced rather than followed.
 */
#include "install/runtime/swap.h"

#include <gtest/gtest.h>

#include "install/runtime/runtime_fixture.h"
#include "support/files.h"

namespace quillmor::install::runtime {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(staging_ / "bin" / "java", "new"); }
  // Swaps the staging folder in at `root`, relative to the game directory.
  ExtractResult<void> swap(std::string_view root, bool cancel = false) {
    auto folders = files::GameFolders::open(game_);
    EXPECT_TRUE(folders.ok());
    // The cancel flag is copied into the lambda, so it stays fixed for the whole call.
    return swap_in(**folders, testing::open_folder(staging_.parent_path()), "runtime", root,
                   [cancel] { return cancel; });
  }

  TempDir scratch_;
  const fs::path game_ = scratch_.path() / "game";
  const fs::path staging_ = game_ / ".quillmor" / "tmp" / "runtime";
};

TEST_F(SwapTest, ReplacesTheOldRootByTheStagingFolder) {
  write_file(game_ / "runtime" / "bin" / "java", "old");
  write_file(game_ / "runtime" / "stale", "old");
  ASSERT_TRUE(swap("runtime").ok());
  EXPECT_EQ(testing::tree(game_ / "runtime"),
            (std::map<std::string, std::string>{{"bin", "d"}, {"bin/java", "f:new"}}));
  // After success the staging folder is gone and its contents sit at the root.
  EXPECT_FALSE(fs::exists(staging_));
}

TEST_F(SwapTest, ACancelLeavesBothFoldersAsTheyAre) {
  write_file(game_ / "runtime" / "bin" / "java", "old");
  auto result = swap("runtime", true);
  ASSERT_FALSE(result.ok());
  // A cancel is reported as its own error kind, not as a failure.
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_EQ(read_file(game_ / "runtime" / "bin" / "java"), "old");
  EXPECT_EQ(read_file(staging_ / "bin" / "java"), "new");
}

TEST_F(SwapTest, ALinkAboveTheRootNeverLeadsTheRemovalOutsideTheGameDirectory) {
  const fs::path outside = scratch_.path() / "outside";
  write_file(outside / "runtime" / "precious", "keep");
  fs::create_directories(game_);
  fs::create_symlink(outside, game_ / "java");
  ASSERT_TRUE(swap("java/runtime").ok());
  EXPECT_EQ(read_file(outside / "runtime" / "precious"), "keep");
  // The link above the root is replaced by a real folder, and the outside folder keeps its file.
  EXPECT_FALSE(fs::is_symlink(game_ / "java"));
  EXPECT_EQ(read_file(game_ / "java" / "runtime" / "bin" / "java"), "new");
}

TEST_F(SwapTest, ALinkOrAFileAtTheRootIsReplacedNotFollowed) {
  const fs::path outside = scratch_.path() / "outside";
  write_file(outside / "precious", "keep");
  fs::create_directories(game_);
  fs::create_symlink(outside, game_ / "runtime");
  ASSERT_TRUE(swap("runtime").ok());
  EXPECT_EQ(read_file(outside / "precious"), "keep");
  EXPECT_EQ(read_file(game_ / "runtime" / "bin" / "java"), "new");

  // The first swap used up the staging folder, so it is written again before the second swap.
  write_file(staging_ / "bin" / "java", "newer");
  write_file(game_ / "other", "a file");
  ASSERT_TRUE(swap("other").ok());
  // A plain file at the root is replaced by the staged folder.
  EXPECT_EQ(read_file(game_ / "other" / "bin" / "java"), "newer");
}

}  // namespace
}  // namespace quillmor::install::runtime
