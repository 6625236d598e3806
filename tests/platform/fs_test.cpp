#include "platform/fs.h"

#include <string>

#include <gtest/gtest.h>

#include "manifest/temp_folder.h"

namespace quillmor::platform {
namespace {

using quillmor::testing::TempFolder;

TEST(Fs, WrittenBytesReadBackExactly) {
  TempFolder folder;
  const auto path = folder / "file";
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_FALSE(write_synced(path, bytes));
  auto read = read_file(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
  ASSERT_FALSE(write_synced(path, "short"));  // truncates
  EXPECT_EQ(*read_file(path), "short");
}

TEST(Fs, ReadFailuresCarryTheSystemError) {
  TempFolder folder;
  auto missing = read_file(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto folder_read = read_file(folder.path());
  ASSERT_FALSE(folder_read);
  EXPECT_EQ(folder_read.error(), std::errc::is_a_directory);
  EXPECT_EQ(write_synced(folder / "missing/file", "x"), std::errc::no_such_file_or_directory);
}

TEST(Fs, FullSyncReportsABadDescriptor) {
  EXPECT_EQ(full_sync(-1), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace quillmor::platform
