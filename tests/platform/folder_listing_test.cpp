#include "platform/folder_listing.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderListing, NamesEveryEntryOnceWithoutTheDotsAndFailsOnlyForAFolderItCannotOpen) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  testing::write_file(dir / "sub/inner.txt", "b");
  fs::create_symlink(dir / "gone", dir / "dangling");
  testing::write_file(dir / "not-utf8-\xff", "c");
  auto listing = list_folder(dir.path());
  ASSERT_TRUE(listing) << listing.error().message();
  std::vector<std::string> names;
  for (const auto& entry : *listing) {
    ASSERT_TRUE(entry) << entry.error().message();
    names.push_back(*entry);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dangling", "not-utf8-\xff", "sub"}));

  EXPECT_FALSE(list_folder(dir / "missing"));
  EXPECT_FALSE(list_folder(dir / "a.txt"));
}

}  // namespace
}  // namespace quillmor::platform
