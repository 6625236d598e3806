#include "install/indexed.h"

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "install/files/game_dir.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace quillmor::install {
namespace {

using testing::write_file;

TEST(IndexedAll, GivesEachPlacedFileItsEntryInOrderAndAVanishedFileIsAStorageError) {
  testing::TempDir dir;
  async::Runtime runtime;
  write_file(dir / "first", "abc");
  write_file(dir / "second", "abcdef");
  auto entries = testing::run(runtime, indexed_all({{dir / "second", "hash-2"}, {dir / "first", "hash-1"}}));
  ASSERT_TRUE(entries.ok());
  auto first = files::stat(dir / "first");
  auto second = files::stat(dir / "second");
  EXPECT_EQ(*entries,
            (std::vector<files::IndexEntry>{{6, (*second)->mtime, "hash-2"}, {3, (*first)->mtime, "hash-1"}}));

  ::testing::internal::CaptureStderr();
  auto gone = testing::run(runtime, indexed_all({{dir / "first", "hash-1"}, {dir / "gone", "hash"}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quillmor: storage error: file vanished after write\n");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), "storage_unavailable");
}

}  // namespace
}  // namespace quillmor::install
