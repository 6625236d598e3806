#include "platform/file_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

using quillmor::testing::TempDir;

bool taken(const std::filesystem::path& path) {
  auto lock = FileLock::try_lock(path);
  EXPECT_TRUE(lock.ok()) << lock.error().message();
  return lock.ok() && lock->has_value();
}

TEST(FileLock, IsExclusiveUntilItsHolderLetsGo) {
  TempDir folder;
  const auto path = folder / "game.lock";
  std::optional<FileLock> held;
  {
    auto first = FileLock::try_lock(path);
    ASSERT_TRUE(first.ok() && first->has_value());
    held = std::move(**first);
  }
  EXPECT_FALSE(taken(path)) << "a second lock in the same process";

  // Another process meets the lock too, and answers at once.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(taken(path) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";

  FileLock moved = std::move(*held);
  held.reset();
  EXPECT_FALSE(taken(path)) << "a moved lock is still held";
  { FileLock released = std::move(moved); }
  EXPECT_TRUE(taken(path));
}

TEST(FileLock, ALinkOrAMissingFolderIsAnError) {
  TempDir folder;
  quillmor::testing::write_file(folder / "target", "x");
  std::filesystem::create_symlink(folder / "target", folder / "link");
  auto link = FileLock::try_lock(folder / "link");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), std::errc::too_many_symbolic_link_levels);
  auto missing = FileLock::try_lock(folder / "absent/game.lock");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace quillmor::platform
