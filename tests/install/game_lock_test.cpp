#include "install/game_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace quillmor::install {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::snapshot;
using testing::TempDir;
using testing::write_file;

std::uint64_t inode_of(const fs::path& path) {
  struct ::stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Whether another process could take the lock on the file at `path` now.
bool free_for_another_process(const fs::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto lock = platform::FileLock::try_lock(path);
    _exit(lock.ok() && lock->has_value() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whatever stands at "game.lock" that is not a regular file would stop every preparation for
// good; it makes way for a fresh lock file, and nothing a link points to is touched.
TEST(GameLock, WhatIsNoRegularFileAtTheLockFileMakesWayForAFreshOne) {
  TempDir dir;
  const fs::path game = dir / "data/game";
  const fs::path lock_file = game_lock_file(game);
  ASSERT_EQ(lock_file, dir / "data/game.lock");
  write_file(dir / "outside/target", "not the launcher's");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a link to a file", [&] { fs::create_symlink(dir / "outside/target", lock_file); }},
      {"a link to a folder", [&] { fs::create_directory_symlink(dir / "outside", lock_file); }},
      {"a dangling link", [&] { fs::create_symlink(dir / "outside/gone", lock_file); }},
      {"an empty folder", [&] { fs::create_directories(lock_file); }},
      {"a folder that holds files", [&] { write_file(lock_file / "deep/file", "x"); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(lock_file.parent_path());
    c.plant();
    {
      auto lock = try_lock_game_dir(game);
      ASSERT_TRUE(lock) << lock.error().code();
      EXPECT_TRUE(lock->has_value());
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
      EXPECT_FALSE(free_for_another_process(lock_file));
    }
    EXPECT_TRUE(free_for_another_process(lock_file));
    EXPECT_EQ(read_file(dir / "outside/target"), "not the launcher's");
    fs::remove(lock_file);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
}

// A regular file is only ever locked: neither a lock held elsewhere nor what the file holds is
// disturbed.
TEST(GameLock, ARegularFileIsLockedAndNeverReplaced) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path lock_file = game_lock_file(game);
  write_file(lock_file, "left by an older launcher");
  const auto inode = inode_of(lock_file);
  {
    auto lock = try_lock_game_dir(game);
    ASSERT_TRUE(lock) << lock.error().code();
    EXPECT_TRUE(lock->has_value());
    EXPECT_EQ(inode_of(lock_file), inode);

    auto second = try_lock_game_dir(game);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), "game_busy");
  }
  EXPECT_EQ(inode_of(lock_file), inode);
  EXPECT_EQ(read_file(lock_file), "left by an older launcher");
  auto again = try_lock_game_dir(game);
  EXPECT_TRUE(again && again->has_value());
}

// The name is the launcher's own: a folder there that its user cannot empty as it stands is
// opened up and removed; only another user's entries keep it, as a storage failure. Permissions
// stop only a user who is not the superuser, so each try runs as another user.
TEST(GameLock, AFolderAtTheLockFileThatTheUserCannotEmptyAsItStandsStillMakesWay) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "only the superuser can act as another user";
  for (const auto& tree : testing::stubborn_trees()) {
    SCOPED_TRACE(tree.what);
    TempDir dir;
    const fs::path game = dir / "data/game";
    testing::plant_for_other_user(tree, dir / "data", game_lock_file(game));
    const auto run = testing::run_as_other_user({"game-lock", game.string()});
    EXPECT_EQ(run.out, tree.theirs ? "storage_unavailable" : "ok");
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(game_lock_file(game))), !tree.theirs);
    // The diagnostic names the folder that kept its entries, as the folder beside the game's holds it.
    if (tree.theirs) EXPECT_THAT(run.err, HasSubstr("storage error: game.lock/theirs: "));
  }
}

// Whether the lock file is a new one its owner can write, in place of what was planted.
bool fresh_and_writable(const fs::path& lock_file) {
  struct ::stat status {};
  return ::lstat(lock_file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) != 0 &&
         status.st_uid == testing::kOtherUser && status.st_size == 0;
}

// A lock file of the user's own that nobody can open for writing could never be locked again, so
// it makes way for a fresh one: but only once no launcher that opened it while it was still
// writable holds its lock, and only while no other process replaces an entry of the folder.
// Another user's stays. Permissions stop only a user who is not the superuser, so each try runs
// as another user.
TEST(GameLock, ALockFileOfTheUsersOwnThatNobodyCanWriteMakesWayOnceNobodyHoldsIt) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "only the superuser can act as another user";
  enum class Held { Nothing, TheLockFile, TheFolder };
  struct Case {
    const char* what;
    unsigned mode;
    bool theirs;
    // Locked by this process from before the lock file's permissions were taken away until the
    // try is over.
    Held held;
    // What the try answers; "ok" when it took the lock on a fresh file.
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"a read-only file", 0444, false, Held::Nothing, "ok"},
      {"a file without any permission", 0000, false, Held::Nothing, "ok"},
      {"another user's read-only file", 0444, true, Held::Nothing, "storage_unavailable"},
      {"a read-only file that another launcher holds", 0444, false, Held::TheLockFile, "game_busy"},
      {"a file without any permission that another launcher holds", 0000, false, Held::TheLockFile, "game_busy"},
      {"a read-only file while another process replaces an entry", 0444, false, Held::TheFolder, "try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path game = dir / "data/game";
    const fs::path lock_file = game_lock_file(game);
    write_file(lock_file, "left by an older launcher");
    testing::give_to_other_user(dir / "data");
    if (c.theirs) ASSERT_EQ(::lchown(lock_file.c_str(), 0, 0), 0);
    std::optional<platform::File> holder;
    if (c.held != Held::Nothing) {
      auto opened = c.held == Held::TheLockFile
                        ? platform::File::open_for_writing(lock_file, {.existing = platform::File::Existing::Keep})
                        : platform::File::open_folder(dir / "data");
      ASSERT_TRUE(opened) << opened.error().message();
      holder = std::move(opened).value();
      ASSERT_EQ(::flock(holder->native(), LOCK_EX), 0);
    }
    ASSERT_EQ(::chmod(lock_file.c_str(), c.mode), 0);
    const auto inode = inode_of(lock_file);
    const auto before = snapshot(dir / "data");

    EXPECT_EQ(testing::as_other_user({"game-lock", game.string()}), c.outcome);
    if (c.outcome == "ok") {
      EXPECT_TRUE(fresh_and_writable(lock_file));
      continue;
    }
    EXPECT_EQ(inode_of(lock_file), inode);
    EXPECT_EQ(snapshot(dir / "data"), before);

    holder.reset();
    EXPECT_EQ(testing::as_other_user({"game-lock", game.string()}), c.theirs ? "storage_unavailable" : "ok");
    EXPECT_EQ(fresh_and_writable(lock_file), !c.theirs);
  }
}

}  // namespace
}  // namespace quillmor::install
