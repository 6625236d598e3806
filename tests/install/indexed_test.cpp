/*
 * Checks indexed_all, which turns a list of relative paths and hashes into index entries of size,
 * modification time in nanoseconds and hash, read from the files under an opened GameFolders.
 * Entries come back in the order of the list. A path that cannot be reached fails the whole call.
 */
#include "install/indexed.h"

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "install/files/game_folders.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace quillmor::install {
namespace {

using testing::write_file;

TEST(IndexedAll, GivesEachPlacedFileItsEntryInOrderAndAVanishedFileIsAStorageError) {
  testing::TempDir dir;
  async::Runtime runtime;
  write_file(dir / "game/first", "abc");
  write_file(dir / "game/runtime/bin/second", "abcdef");
  auto folders = files::GameFolders::open(dir / "game");
  ASSERT_TRUE(folders.ok());
  // The list is given out of path order, so the expected vector shows that the list's order is
  // kept: 6 bytes for the second file first, then 3 for the first.
  auto entries = testing::run(runtime, indexed_all(*folders, {{"runtime/bin/second", "hash-2"}, {"first", "hash-1"}}));
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(*entries,
            (std::vector<files::IndexEntry>{{6, testing::modification_ns(dir / "game/runtime/bin/second"), "hash-2"},
                                            {3, testing::modification_ns(dir / "game/first"), "hash-1"}}));

  // A file that is gone, or whose folder is gone or is a link now, vanished after its write.
  std::filesystem::create_directory_symlink(dir / "game/runtime", dir / "game/linked");
  // Each case pairs a present file with one that cannot be reached: a missing file, a file in a
  // missing folder, and a path through the link made above. Each fails with storage_unavailable
  // and one stderr line naming the path.
  for (const char* gone : {"gone", "missing/gone", "linked/bin/second"}) {
    SCOPED_TRACE(gone);
    ::testing::internal::CaptureStderr();
    auto indexed = testing::run(runtime, indexed_all(*folders, {{"first", "hash-1"}, {gone, "hash"}}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("quillmor: storage error: ") + gone + ": file vanished after write\n");
    ASSERT_FALSE(indexed.ok());
    EXPECT_EQ(indexed.error().code(), "storage_unavailable");
  }
}

}  // namespace
}  // namespace quillmor::install
