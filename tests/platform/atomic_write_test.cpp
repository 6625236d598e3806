/*
 * Checks platform::write_atomically and write_atomically_if_changed, which replace a file's whole
 * content through a .tmp name beside it. The leftover table plants something different at the
 * temporary name for each run. Every run must end with the exact new bytes in a regular file,
 * nothing at the temporary name and an untouched outside file, so links found there are never
 * written through. A small tmpfs volume triggers a real out-of-space failure when the machine
 * allows the mount. The if-changed variant takes an opened Folder and a name inside it, and inode
 * numbers show whether a file was rewritten.
 */
#include "platform/atomic_write.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

using quillmor::testing::TempDir;
using quillmor::testing::write_file;

std::filesystem::path temporary_of(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(WriteAtomically, CreatesMissingParentsWithUmaskedModesAndLeavesNoTemporaryFile) {
  TempDir folder;
  Umask mask(027);
  const auto target = folder / "a/b/state.json";
  ASSERT_TRUE(write_atomically(target, "content"));
  EXPECT_EQ(quillmor::testing::read_file(target), "content");
  EXPECT_FALSE(std::filesystem::exists(temporary_of(target)));
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(mode_of(folder / "a"), 0750u);
  EXPECT_EQ(mode_of(folder / "a/b"), 0750u);
}

TEST(WriteAtomically, ReplacesTheTargetWholeWhateverStandsAtTheTemporaryName) {
  struct Leftover {
    const char* what;
    // Plain function pointers suffice because none of the lambdas capture anything.
    void (*plant)(const std::filesystem::path& temporary, const std::filesystem::path& outside);
  };
  const Leftover leftovers[] = {
      {"nothing", [](const std::filesystem::path&, const std::filesystem::path&) {}},
      {"a longer file", [](const std::filesystem::path& temporary,
                           const std::filesystem::path&) { write_file(temporary, std::string(100000, 'x')); }},
      {"a link to a file outside",
       [](const std::filesystem::path& temporary, const std::filesystem::path& outside) {
         // The link's target holds outside, which must stay unchanged.
         std::filesystem::create_symlink(outside, temporary);
       }},
      {"a link to nothing",
       [](const std::filesystem::path& temporary, const std::filesystem::path& outside) {
         // A dangling link at the temporary name.
         std::filesystem::create_symlink(outside.parent_path() / "absent", temporary);
       }},
      {"a folder with files",
       [](const std::filesystem::path& temporary, const std::filesystem::path&) {
         std::filesystem::create_directories(temporary / "inner");
         write_file(temporary / "inner/file", "x");
       }},
      {"a FIFO", [](const std::filesystem::path& temporary,
                    const std::filesystem::path&) { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
  };
  for (const Leftover& leftover : leftovers) {
    // A fresh folder for each case, so one leftover cannot affect the next.
    TempDir folder;
    const auto target = folder / "state/index.json";
    const auto outside = folder / "outside.txt";
    write_file(outside, "outside");
    std::filesystem::create_directories(target.parent_path());
    write_file(target, "old content that is long");
    leftover.plant(temporary_of(target), outside);
    const std::string bytes = std::string("new\0bytes", 9) + std::string(70000, 'y');  // more than one write's worth
    ASSERT_TRUE(write_atomically(target, bytes)) << leftover.what;
    EXPECT_EQ(quillmor::testing::read_file(target), bytes) << leftover.what;
    // The target is a regular file, not a link carried over from the temporary name.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) << leftover.what;
    // symlink_status sees a link itself, even a dangling one that a plain exists call would miss.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary_of(target)))) << leftover.what;
    // The outside file kept its bytes, so no link was written through.
    EXPECT_EQ(quillmor::testing::read_file(outside), "outside") << leftover.what;
  }
}

TEST(WriteAtomically, AFullVolumeReturnsTheSystemErrorKeepsThePreviousFileAndLeavesNoTemporaryFile) {
  // A 64 KiB volume against a 1 MiB write, so the write runs out of space.
  auto volume = quillmor::testing::SmallVolume::mount(64 * 1024);
  // Skips rather than fails where mounting is not allowed.
  if (!volume) GTEST_SKIP() << "this machine refuses a tmpfs mount";
  const auto target = *volume / "channels.json";
  write_file(target, "previous");
  auto written = write_atomically(target, std::string(1 << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::no_space_on_device);
  EXPECT_EQ(quillmor::testing::read_file(target), "previous");
  // No partial temporary file is left on the full volume.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary_of(target))));
}

TEST(WriteAtomically, AParentThatIsAFileFailsBeforeAnythingIsWritten) {
  TempDir folder;
  write_file(folder / "blocker", "a file");
  auto written = write_atomically(folder / "blocker/state.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(quillmor::testing::read_file(folder / "blocker"), "a file");
}

TEST(WriteAtomically, ATargetThatIsAFolderIsNotReplaced) {
  TempDir folder;
  const auto target = folder / "channels.json";
  std::filesystem::create_directories(target / "inside");
  auto written = write_atomically(target, "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // Nothing is left at the temporary name after this failure either.
  EXPECT_FALSE(std::filesystem::exists(temporary_of(target)));
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  // lstat gives the inode of a link itself, not of what it points to.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_ino;
}

// Only a regular file holding the very bytes is left alone; anything else at the target is
// replaced as write_atomically replaces it.
TEST(WriteAtomicallyIfChanged, WritesUnlessTheTargetIsAFileHoldingTheSameBytes) {
  TempDir folder;
  // The Folder is opened once, and names are given relative to it.
  const Folder open = quillmor::testing::open_folder(folder.path());
  const auto target = folder / "index.json";
  ASSERT_TRUE(write_atomically_if_changed(open, "index.json", "same"));
  EXPECT_EQ(quillmor::testing::read_file(target), "same");

  const ino_t written = inode_of(target);
  ASSERT_TRUE(write_atomically_if_changed(open, "index.json", "same"));
  // With the same bytes, the inode is unchanged, so the file was not rewritten.
  EXPECT_EQ(inode_of(target), written);

  ASSERT_TRUE(write_atomically_if_changed(open, "index.json", "other"));
  EXPECT_EQ(quillmor::testing::read_file(target), "other");
  // With other bytes, the inode is new, so a new file took the name.
  EXPECT_NE(inode_of(target), written);

  const auto linked = folder / "linked.json";
  write_file(folder / "outside", "same");
  std::filesystem::create_symlink(folder / "outside", linked);
  ASSERT_TRUE(write_atomically_if_changed(open, "linked.json", "same"));
  // The link's target already held the same bytes, yet the link itself was replaced by a regular
  // file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(linked)));
  EXPECT_EQ(quillmor::testing::read_file(linked), "same");
}

}  // namespace
}  // namespace quillmor::platform
