#include "platform/remove_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bind_mount.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

namespace fs = std::filesystem;
using quillmor::testing::snapshot;
using quillmor::testing::TempDir;
using quillmor::testing::write_file;
using ::testing::StartsWith;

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
    // The mode of the folder that holds the tree, given to it once the tree is planted.
    fs::perms parent = fs::perms(0755);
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
      // Taking a name out of a folder asks only to pass through it and write it, never to list it.
      {"a tree in a folder its owner may enter and write but not list",
       [](const fs::path& at, const fs::path&) {
         write_file(at / "sub/a", "x");
         fs::permissions(at / "sub", fs::perms(0555));
       },
       "ok", fs::perms(0300)},
      {"a file in a folder its owner may enter and write but not list",
       [](const fs::path& at, const fs::path&) { write_file(at, "x"); }, "ok", fs::perms(0300)},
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
    fs::permissions(dir / "mine", c.parent);
    const auto outside_before = snapshot(outside);

    EXPECT_EQ(testing::as_other_user({"remove", (dir / "mine/entry").string()}), c.outcome);
    fs::permissions(dir / "mine", fs::perms(0755));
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

// A file system mounted inside the tree (a tmpfs, a folder of elsewhere bound there) is never
// entered: it keeps all it holds, and its mount point stops the removal as busy, named.
TEST(RemoveTree, NeverEntersAFileSystemMountedInsideTheTree) {
  struct Case {
    const char* what;
    // Mounts something at `point`, the mount itself or none.
    std::function<std::shared_ptr<void>(const fs::path& point, const fs::path& outside)> mount;
    const char* point;
  };
  const std::vector<Case> cases = {
      {"a tmpfs deep inside",
       [](const fs::path& point, const fs::path&) -> std::shared_ptr<void> {
         auto volume = testing::SmallVolume::mount_on(point, 1 << 20);
         if (volume) write_file(point / "held/file", "on the volume");
         return volume;
       },
       "entry/a/b/volume"},
      {"a folder of elsewhere bound inside",
       [](const fs::path& point, const fs::path& outside) -> std::shared_ptr<void> {
         return testing::BindMount::mount(outside, point);
       },
       "entry/a/bound"},
      {"the tree itself a mount point",
       [](const fs::path& point, const fs::path& outside) -> std::shared_ptr<void> {
         return testing::BindMount::mount(outside, point);
       },
       "entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path outside = dir / "outside";
    plant_outside(outside);
    write_file(dir / "entry/a/beside", "x");
    const fs::path point = dir / c.point;
    fs::create_directories(point);
    const auto mounted = c.mount(point, outside);
    if (!mounted) GTEST_SKIP() << "this machine does not allow mounting";
    const auto outside_before = snapshot(outside);
    const auto inside_before = snapshot(point);

    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder.ok());
    auto removed = remove_tree(*folder, "entry");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code(), std::errc::device_or_resource_busy);
    EXPECT_THAT(removed.error().message(), StartsWith(std::string(c.point) + ": "));
    EXPECT_EQ(snapshot(point), inside_before);
    EXPECT_EQ(snapshot(outside), outside_before);
  }
}

}  // namespace
}  // namespace quillmor::platform
