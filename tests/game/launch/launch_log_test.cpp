#include "game/launch/launch_log.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmor::game::launch {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace quillmor::game::launch
