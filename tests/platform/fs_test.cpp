#include "platform/fs.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

using quillmor::testing::TempDir;

TEST(Fs, WrittenBytesReadBackExactly) {
  TempDir folder;
  const auto path = folder / "file";
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_synced(quillmor::testing::open_folder(folder.path()), "file", bytes));
  auto read = platform::read_file(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
}

// The size a file states is only where reading starts: an empty file reads empty, and the
// kernel's own files, which state a size of 0, read in full.
TEST(Fs, ReadingTakesWhatTheFileHoldsWhateverSizeItStates) {
  TempDir folder;
  quillmor::testing::write_file(folder / "empty", "");
  auto empty = platform::read_file(folder / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  auto status = platform::read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
  EXPECT_EQ(status->back(), '\n');
}

TEST(Fs, AWriteNeverGoesThroughWhatStandsAtItsPath) {
  TempDir folder;
  quillmor::testing::write_file(folder / "outside", "keep");
  std::filesystem::create_symlink(folder / "outside", folder / "link");
  quillmor::testing::write_file(folder / "file", "old");
  const platform::Folder open = quillmor::testing::open_folder(folder.path());
  for (const char* name : {"link", "file"}) {
    auto written = write_synced(open, name, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), std::errc::file_exists);
  }
  EXPECT_EQ(quillmor::testing::read_file(folder / "outside"), "keep");
  EXPECT_EQ(quillmor::testing::read_file(folder / "file"), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link"));
}

TEST(Fs, ReadFailuresCarryTheSystemError) {
  TempDir folder;
  auto missing = platform::read_file(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto folder_read = platform::read_file(folder.path());
  ASSERT_FALSE(folder_read);
  EXPECT_EQ(folder_read.error(), std::errc::is_a_directory);
  auto written = write_synced(quillmor::testing::open_folder(folder.path()), "missing", "x");
  ASSERT_TRUE(written);
  EXPECT_EQ(quillmor::testing::read_file(folder / "missing"), "x");
  // Through a folder, a link at the name is refused and nothing is read through it.
  std::filesystem::create_symlink(folder / "missing", folder / "link");
  auto linked = platform::read_file(quillmor::testing::open_folder(folder.path()), "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(linked.error().message(), "link: " + std::generic_category().message(ELOOP));
}

TEST(Fs, ReadingAFifoOrADeviceAnswersAtOnceThatItIsNoRegularFile) {
  TempDir folder;
  // No writer ever opens the FIFO: a read that waited for one would never return.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  for (const std::filesystem::path& path : {folder / "fifo", std::filesystem::path("/dev/zero")}) {
    auto read = platform::read_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), not_a_regular_file()) << path;
    EXPECT_EQ(read.error().message(), "not a regular file");
  }
}

TEST(Fs, ReadingFollowsALinkToARegularFile) {
  TempDir folder;
  quillmor::testing::write_file(folder / "file", "content");
  std::filesystem::create_symlink(folder / "file", folder / "link");
  auto read = platform::read_file(folder / "link");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "content");
}

TEST(Fs, FullSyncReportsABadDescriptor) { EXPECT_EQ(full_sync(-1), std::errc::bad_file_descriptor); }

}  // namespace
}  // namespace quillmor::platform
