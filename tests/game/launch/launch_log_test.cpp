#include "game/launch/launch_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/folder_swapper.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace quillmor::game::launch {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::snapshot;
using testing::write_file;

TEST(LaunchLog, IsMadeWithItsFoldersAndEmptiedAtEveryLaunch) {
  testing::TempDir dir;
  {
    auto log = open_launch_log(dir.path());
    ASSERT_TRUE(log);
  }
  ASSERT_TRUE(fs::is_regular_file(dir / ".quillmor/logs/launch.log"));
  std::ofstream(dir / ".quillmor/logs/launch.log") << "the last run\n";
  auto again = open_launch_log(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(fs::file_size(dir / ".quillmor/logs/launch.log"), 0u);
}

TEST(LaunchLog, AFileWhereItsFolderBelongsIsAStorageError) {
  testing::TempDir dir;
  fs::create_directories(dir / ".quillmor");
  std::ofstream(dir / ".quillmor/logs") << "not a folder";
  auto log = open_launch_log(dir.path());
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().code(), "storage_unavailable");
  // And the file stays what it was.
  EXPECT_TRUE(fs::is_regular_file(dir / ".quillmor/logs"));
}

// A link at a folder on the way to the log, to an outside folder that holds entries of the same
// names (the log as a file, and as a folder with files): the log is made inside the game
// folder, and nothing outside changes.
TEST(LaunchLog, ALinkOnTheWayIsReplacedAndNothingItNamesIsTouched) {
  struct Case {
    const char* linked;
    const char* log_outside;
  };
  const Case cases[] = {
      {".quillmor", "logs/launch.log"},
      {".quillmor/logs", "launch.log"},
  };
  for (const auto& c : cases) {
    for (bool log_is_a_folder : {false, true}) {
      SCOPED_TRACE(std::string(c.linked) + (log_is_a_folder ? ", the log a folder" : ", the log a file"));
      testing::TempDir dir;
      const fs::path game = dir / "game";
      const fs::path outside = dir / "outside";
      if (log_is_a_folder) {
        write_file(outside / c.log_outside / "inside/file", "not the launcher's");
      } else {
        write_file(outside / c.log_outside, "not the launcher's");
      }
      fs::create_directories((game / c.linked).parent_path());
      fs::create_directory_symlink(outside, game / c.linked);
      const auto before = snapshot(outside);

      auto log = open_launch_log(game);
      ASSERT_TRUE(log) << log.error().code();
      ASSERT_EQ(::write(log->fd(), "new", 3), 3);
      EXPECT_FALSE(fs::is_symlink(game / c.linked));
      EXPECT_EQ(testing::read_file(game / ".quillmor/logs/launch.log"), "new");
      EXPECT_EQ(snapshot(outside), before);
    }
  }
}

// The log's name is the launcher's own: a folder there that the user cannot empty as it stands
// is opened up and replaced; only another user's entries keep it. Permissions stop only a user
// who is not the superuser, so each launch runs as another user.
TEST(LaunchLog, AFolderAtItsNameThatTheUserCannotEmptyAsItStandsStillMakesWay) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "only the superuser can act as another user";
  for (const auto& tree : testing::stubborn_trees()) {
    SCOPED_TRACE(tree.what);
    testing::TempDir dir;
    const fs::path game = dir / "game";
    const fs::path log = launch_log_path(game);
    testing::plant_for_other_user(tree, game, log);
    const auto run = testing::run_as_other_user({"launch-log", game.string()});
    EXPECT_EQ(run.out, tree.theirs ? "storage_unavailable" : "ok");
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(log)), !tree.theirs);
    // The diagnostic names the folder that kept its entries, as the game folder holds it.
    if (tree.theirs) EXPECT_THAT(run.err, HasSubstr("storage error: .quillmor/logs/launch.log/theirs: "));
  }
}

// A folder on the way that its owner may pass through and write in but not list (mode 0311)
// still leads to the log: reaching a name in a folder asks no more than a path through it does.
TEST(LaunchLog, AFolderOnTheWayThatItsOwnerMayNotListStillLeadsToTheLog) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "only the superuser can act as another user";
  for (const char* unlisted : {"", ".quillmor", ".quillmor/logs"}) {
    SCOPED_TRACE(*unlisted ? unlisted : "the game folder");
    testing::TempDir dir;
    const fs::path game = dir / "game";
    fs::create_directories(game / ".quillmor/logs");
    testing::give_to_other_user(game);
    ASSERT_EQ(::chmod((game / unlisted).c_str(), 0311), 0);
    EXPECT_EQ(testing::as_other_user({"launch-log", game.string()}), "ok");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(launch_log_path(game))));
  }
}

// Another account that can write the game folder swaps a folder on the way to the log for a link
// to a folder of the user's elsewhere, a few microseconds at a time, while launch after launch
// opens the log and the game writes into it: an open may fail, but nothing outside ever changes.
TEST(LaunchLog, AFolderSwappedForALinkWhileLaunchesOpenItNeverLeadsAWriteOutside) {
  for (const char* swapped : {".quillmor", ".quillmor/logs"}) {
    SCOPED_TRACE(swapped);
    testing::TempDir dir;
    const fs::path game = dir / "game";
    const fs::path outside = dir / "outside";
    write_file(outside / "launch.log", "not the launcher's");
    write_file(outside / "logs/launch.log", "not the launcher's");
    write_file(outside / "launch.log.d/launch.log", "not the launcher's");
    const auto before = snapshot(outside);
    ASSERT_TRUE(open_launch_log(game));
    testing::FolderSwapper swapper(game / swapped, outside);
    ASSERT_TRUE(swapper.wait_until_swapping());
    for (int round = 0; round < 300; ++round) {
      if (auto log = open_launch_log(game)) {
        ASSERT_EQ(::write(log->fd(), "the game's output\n", 18), 18);
      }
      if (snapshot(outside) != before) {
        ADD_FAILURE() << "the outside changed in round " << round;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace quillmor::game::launch
