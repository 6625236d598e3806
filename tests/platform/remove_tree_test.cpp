#include "platform/remove_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

namespace fs = std::filesystem;
using quillmor::testing::snapshot;
using quillmor::testing::TempDir;
using quillmor::testing::write_file;

// An outside folder of the user's own, read-only, that a link inside the removed tree names: it
// must come through with its entries and its permissions.
void plant_outside(const fs::path& outside) {
  write_file(outside / "kept", "not the launcher's");
  fs::permissions(outside, fs::perms(0555));
}

TEST(RemoveTree, RemovesAnyKindOfEntryButNeverWhatALinkNames) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  plant_outside(outside);
  const auto outside_before = snapshot(outside);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"a file", [](const fs::path& at) { write_file(at, "x"); }},
      {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(outside, at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(outside / "gone", at); }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"an empty folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"a tree holding links",
       [&](const fs::path& at) {
         write_file(at / "a/b/c", "x");
         fs::create_directory_symlink(outside, at / "a/to-outside");
         fs::create_symlink(outside / "kept", at / "a/b/to-kept");
         ASSERT_EQ(::mkfifo((at / "a/fifo").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = dir / "entry";
    c.plant(at);
    EXPECT_FALSE(remove_tree(at)) << "removed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
    EXPECT_EQ(snapshot(outside), outside_before);
  }
  EXPECT_EQ(remove_tree(dir / "missing"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(remove_tree(dir / "missing/deeper"), std::errc::no_such_file_or_directory);
}

// Permissions stop only a user who is not the superuser, so each removal runs as another user
// on a tree of that user's.
TEST(RemoveTree, FoldersOfTheUsersOwnAreOpenedUpToBeEmptiedAndOnlyThose) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "only the superuser can act as another user";
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
    // What the removal answers; "ok" when all is gone.
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"a read-only folder with files",
       [](const fs::path& at, const fs::path&) {
         write_file(at / "sub/a", "x");
         write_file(at / "sub/deeper/b", "x");
         fs::permissions(at / "sub/deeper", fs::perms(0555));
         fs::permissions(at / "sub", fs::perms(0555));
       },
       "ok"},
      {"a folder without any permission",
       [](const fs::path& at, const fs::path&) {
         write_file(at / "closed/a", "x");
         fs::permissions(at / "closed", fs::perms::none);
       },
       "ok"},
      {"the removed folder itself closed, holding a closed one",
       [](const fs::path& at, const fs::path&) {
         write_file(at / "inner/a", "x");
         fs::permissions(at / "inner", fs::perms::none);
         fs::permissions(at, fs::perms(0100));
       },
       "ok"},
      {"a link to a read-only folder of the user's outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_directories(at);
         fs::create_directory_symlink(outside, at / "link");
         fs::permissions(at, fs::perms(0555));
       },
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path outside = dir / "outside";
    plant_outside(outside);
    fs::create_directories(dir / "mine");
    c.plant(dir / "mine/entry", outside);
    testing::give_to_other_user(dir / "mine");
    testing::give_to_other_user(outside);
    const auto outside_before = snapshot(outside);

    EXPECT_EQ(testing::as_other_user({"remove", (dir / "mine/entry").string()}), c.outcome);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mine/entry")));
    EXPECT_EQ(snapshot(outside), outside_before);
  }
}

TEST(RemoveTree, AnotherUsersEntriesStopTheRemovalWithoutTheirFolderChanged) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "only the superuser can act as another user";
  TempDir dir;
  write_file(dir / "mine/entry/theirs/file", "x");
  fs::permissions(dir / "mine/entry/theirs", fs::perms(0555));
  testing::give_to_other_user(dir / "mine");
  // Back to the superuser: a folder of another user's, which the removal may not open up.
  ASSERT_EQ(::lchown((dir / "mine/entry/theirs").c_str(), 0, 0), 0);
  ASSERT_EQ(::lchown((dir / "mine/entry/theirs/file").c_str(), 0, 0), 0);

  EXPECT_EQ(testing::as_other_user({"remove", (dir / "mine/entry").string()}),
            std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(testing::read_file(dir / "mine/entry/theirs/file"), "x");
  EXPECT_EQ(fs::status(dir / "mine/entry/theirs").permissions(), fs::perms(0555));
}

}  // namespace
}  // namespace quillmor::platform
