#include "platform/directory.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "platform/file_name.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

namespace fs = std::filesystem;
using quillmor::testing::TempDir;

TEST(Directory, AListingNamesEveryEntryButItselfAndItsParent) {
  TempDir folder;
  quillmor::testing::write_file(folder / "file", "x");
  fs::create_directory(folder / "sub");
  fs::create_symlink("file", folder / "link");
  auto listed = list_directory(folder.path());
  ASSERT_TRUE(listed) << listed.error().message();
  std::map<std::string, std::optional<FileKind>> kinds;
  for (const auto& entry : *listed) kinds.emplace(entry.name, entry.kind);
  ASSERT_EQ(kinds.size(), 3u);
  // A file system may leave the kind unsaid; where it says, it is right.
  const std::map<std::string, FileKind> expected = {
      {"file", FileKind::Regular}, {"sub", FileKind::Directory}, {"link", FileKind::SymbolicLink}};
  for (const auto& [name, kind] : expected) {
    ASSERT_TRUE(kinds.contains(name)) << name;
    if (kinds[name]) {
      EXPECT_EQ(*kinds[name], kind) << name;
    }
  }
  auto empty = list_directory(folder / "sub");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Directory, AListingRefusesALinkAndWhatIsNoFolder) {
  TempDir folder;
  fs::create_directory(folder / "real");
  quillmor::testing::write_file(folder / "real" / "inside", "x");
  fs::create_directory_symlink(folder / "real", folder / "link");
  quillmor::testing::write_file(folder / "file", "x");
  auto through_link = list_directory(folder / "link");
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(through_link.error() == std::errc::too_many_symbolic_link_levels ||
              through_link.error() == std::errc::not_a_directory)
      << through_link.error().message();
  auto file = list_directory(folder / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), std::errc::not_a_directory);
  auto missing = list_directory(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(Directory, RemovingOneFolder) {
  TempDir folder;
  fs::create_directory(folder / "new");
  quillmor::testing::write_file(folder / "new" / "file", "x");
  EXPECT_EQ(remove_directory(folder / "new"), std::errc::directory_not_empty);
  EXPECT_FALSE(remove_file(folder / "new" / "file"));
  EXPECT_FALSE(remove_directory(folder / "new"));
  EXPECT_FALSE(fs::exists(folder / "new"));
}

TEST(FileName, ARenameReplacesALinkNotWhatItNames) {
  TempDir folder;
  quillmor::testing::write_file(folder / "outside", "keep");
  fs::create_symlink(folder / "outside", folder / "target");
  quillmor::testing::write_file(folder / "part", "new");
  EXPECT_FALSE(rename_file(folder / "part", folder / "target"));
  EXPECT_FALSE(fs::is_symlink(folder / "target"));
  EXPECT_EQ(quillmor::testing::read_file(folder / "target"), "new");
  EXPECT_EQ(quillmor::testing::read_file(folder / "outside"), "keep");
  EXPECT_EQ(rename_file(folder / "part", folder / "again"), std::errc::no_such_file_or_directory);
}

TEST(FileName, RemovingANameTakesALinkItselfAndNeverAFolder) {
  TempDir folder;
  quillmor::testing::write_file(folder / "outside", "keep");
  fs::create_symlink(folder / "outside", folder / "link");
  EXPECT_FALSE(remove_file(folder / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
  EXPECT_EQ(quillmor::testing::read_file(folder / "outside"), "keep");

  fs::create_directory(folder / "sub");
  const std::error_code folder_error = remove_file(folder / "sub");
  EXPECT_TRUE(folder_error == std::errc::is_a_directory || folder_error == std::errc::operation_not_permitted)
      << folder_error.message();
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  EXPECT_EQ(remove_file(folder / "missing"), std::errc::no_such_file_or_directory);
}

}  // namespace
TEST(Directory, AListingPastErrorsNamesEveryEntryFollowsALinkAndFailsOnlyForWhatItCannotOpen) {
  TempDir folder;
  quillmor::testing::write_file(folder / "real" / "a.txt", "a");
  quillmor::testing::write_file(folder / "real" / "not-utf8-\xff", "b");
  fs::create_directory(folder / "real" / "sub");
  fs::create_symlink(folder / "gone", folder / "real" / "dangling");
  fs::create_directory_symlink(folder / "real", folder / "link");
  for (const auto* name : {"real", "link"}) {
    auto listed = list_directory_past_errors(folder / name);
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> names;
    for (const auto& entry : *listed) {
      ASSERT_TRUE(entry) << entry.error().message();
      names.push_back(entry->name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dangling", "not-utf8-\xff", "sub"})) << name;
  }
  EXPECT_FALSE(list_directory_past_errors(folder / "missing"));
  EXPECT_FALSE(list_directory_past_errors(folder / "real" / "a.txt"));
}

}  // namespace quillmor::platform
