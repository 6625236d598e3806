/*
 * Checks manifest::state::write_atomically, which replaces a file's whole content by way of a .tmp
 * file next to it. The tests cover missing parent folders and their modes under a umask, and a
 * leftover temporary file larger than the new content. They also cover content with NUL bytes and
 * empty content. The failure cases are a temporary name taken by a folder, a parent that is a
 * file, and a target that is a folder; in each, the previous target must survive.
 */
#include "manifest/atomic_write.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "manifest/temp_folder.h"

namespace quillmor::manifest::state {
namespace {

using quillmor::testing::read_text;
using quillmor::testing::TempFolder;
using quillmor::testing::write_text;

std::filesystem::path temporary_of(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  // Appends to the full name, so index.json becomes index.json.tmp.
  temporary += ".tmp";
  return temporary;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  // umask returns the previous mask, which the destructor restores.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Keeps the permission bits together with setuid, setgid and sticky.
  return info.st_mode & 07777;
}

TEST(WriteAtomically, CreatesMissingParentsWithUmaskedModesAndLeavesNoTemporaryFile) {
  TempFolder folder;
  // Under umask 027, 0666 becomes 0640 and 0777 becomes 0750, which are the modes expected below.
  Umask mask(027);
  const auto target = folder / "a/b/state.json";
  ASSERT_TRUE(write_atomically(target, "content"));
  EXPECT_EQ(read_text(target), "content");
  EXPECT_FALSE(std::filesystem::exists(temporary_of(target)));
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(mode_of(folder / "a"), 0750u);
  EXPECT_EQ(mode_of(folder / "a/b"), 0750u);
}

TEST(WriteAtomically, ReplacesTheTargetWholeAndTruncatesALeftoverTemporaryFile) {
  TempFolder folder;
  const auto target = folder / "index.json";
  write_text(target, "old content that is long");
  write_text(temporary_of(target), std::string(100000, 'x'));
  // 70009 bytes in all, with a NUL at index 3, so the write must not stop at a NUL.
  const std::string bytes = std::string("new\0bytes", 9) + std::string(70000, 'y');  // more than one write's worth
  ASSERT_TRUE(write_atomically(target, bytes));
  // The exact match shows the 100000-byte leftover did not pad the result.
  EXPECT_EQ(read_text(target), bytes);
  ASSERT_TRUE(write_atomically(target, ""));
  // An empty write produces an empty file rather than leaving the old bytes.
  EXPECT_EQ(read_text(target), "");
}

TEST(WriteAtomically, AFailedWriteReturnsTheSystemErrorAndKeepsThePreviousFile) {
  TempFolder folder;
  const auto target = folder / "channels.json";
  write_text(target, "previous");
  std::filesystem::create_directories(temporary_of(target));
  auto written = write_atomically(target, "next");
  ASSERT_FALSE(written);
  // The system's error code comes back unchanged.
  EXPECT_EQ(written.error(), std::errc::is_a_directory);
  EXPECT_EQ(read_text(target), "previous");
}

TEST(WriteAtomically, AParentThatIsAFileFailsBeforeAnythingIsWritten) {
  TempFolder folder;
  write_text(folder / "blocker", "a file");
  auto written = write_atomically(folder / "blocker/state.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(read_text(folder / "blocker"), "a file");
}

TEST(WriteAtomically, ATargetThatIsAFolderIsNotReplaced) {
  TempFolder folder;
  const auto target = folder / "channels.json";
  std::filesystem::create_directories(target / "inside");
  auto written = write_atomically(target, "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
}

}  // namespace
}  // namespace quillmor::manifest::state
