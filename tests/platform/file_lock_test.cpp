#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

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

// A process that replaces an entry of the folder holds the folder's lock meanwhile; one that
// meets it waits for nothing, so that its caller can look again later or give up.
TEST(FileLock, ReplacingAnswersAtOnceWhileAnotherHoldsTheFolder) {
  TempDir folder;
  const auto path = folder / "game.lock";
  quillmor::testing::write_file(path / "inside", "not a lock file");
  const int other = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  auto tried = std::async(std::launch::async, [&] { return FileLock::try_lock_replacing(path); });
  const bool answered = tried.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ::close(other);  // lets a try that waits go on
  ASSERT_TRUE(answered) << "the try waited for the folder's lock";
  auto busy = tried.get();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code(), std::errc::resource_unavailable_try_again);
  EXPECT_EQ(quillmor::testing::read_file(path / "inside"), "not a lock file");

  auto free = FileLock::try_lock_replacing(path);
  ASSERT_TRUE(free.ok()) << free.error().message();
  EXPECT_TRUE(free->has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
}

}  // namespace
}  // namespace quillmor::platform
