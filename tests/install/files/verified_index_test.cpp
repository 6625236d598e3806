#include "install/files/verified_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/scratch_dir.h"

namespace quillmor::install::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

const std::string good =
    R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":2,"hash":"aa"},"b/c":{"size":3,"mtime":4,"hash":"bb"}}})";

TEST(VerifiedIndex, ReadsAnIndexWithKeysInAnyOrderAndUnknownKeysIgnored) {
  auto index = VerifiedIndex::parse(
      R"({"files":{"b/c":{"hash":"bb","mtime":4,"size":3,"extra":true},"a":{"size":1,"mtime":2,"hash":"aa"}},)"
      R"("releaseId":"r1","note":[1,2]})");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->release_id, "r1");
  ASSERT_EQ(index->files.size(), 2u);
  EXPECT_EQ(index->files.at("a"), (IndexEntry{1, 2, "aa"}));
  EXPECT_EQ(index->files.at("b/c"), (IndexEntry{3, 4, "bb"}));
}

TEST(VerifiedIndex, AnythingNotExactlyAnIndexCountsAsEmpty) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty file", ""},
      {"not JSON", "index"},
      {"not an object", "[]"},
      {"lacking files", R"({"releaseId":"r1"})"},
      {"lacking releaseId", R"({"files":{}})"},
      {"files not an object", R"({"releaseId":"r1","files":[]})"},
      {"entry lacking hash", R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":2}}})"},
      {"negative mtime", R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":-2,"hash":"aa"}}})"},
      {"fractional mtime", R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":2.5,"hash":"aa"}}})"},
      {"size beyond 64 bits", R"({"releaseId":"r1","files":{"a":{"size":18446744073709551616,"mtime":2,"hash":"aa"}}})"},
      {"hash not text", R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":2,"hash":7}}})"},
      {"repeated top-level key", R"({"releaseId":"r1","releaseId":"r2","files":{}})"},
      {"repeated path", R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":2,"hash":"aa"},"a":{"size":1,"mtime":2,"hash":"aa"}}})"},
      {"repeated key in an entry", R"({"releaseId":"r1","files":{"a":{"size":1,"size":1,"mtime":2,"hash":"aa"}}})"},
      {"trailing data", good + "{}"},
  };
  ScratchDir dir;
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(VerifiedIndex::parse(text).has_value());
    write_file(VerifiedIndex::file_path(dir.path()), text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(VerifiedIndex::load(dir.path()), VerifiedIndex{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // silently
  }
  fs::remove(VerifiedIndex::file_path(dir.path()));
  EXPECT_EQ(VerifiedIndex::load(dir.path()), VerifiedIndex{});
  // A folder where the file should be reads as empty too.
  fs::create_directories(VerifiedIndex::file_path(dir.path()));
  EXPECT_EQ(VerifiedIndex::load(dir.path()), VerifiedIndex{});
}

TEST(VerifiedIndex, SavesCompactWithPathsSortedWhateverTheInsertionOrder) {
  ScratchDir dir;
  VerifiedIndex index;
  index.release_id = "r1";
  index.files["b/c"] = IndexEntry{3, 4, "bb"};
  index.files["a"] = IndexEntry{1, 2, "aa"};
  // Byte order: "Z" (0x5a) before "a", and a non-ASCII first byte after everything ASCII.
  index.files["\xc3\xa9"] = IndexEntry{5, 6, "cc"};
  index.files["Z"] = IndexEntry{7, 8, "dd"};
  ASSERT_TRUE(VerifiedIndex::save(index, dir.path()).ok());
  EXPECT_EQ(read_file(dir / ".quillmor/index.json"),
            R"({"releaseId":"r1","files":{"Z":{"size":7,"mtime":8,"hash":"dd"},"a":{"size":1,"mtime":2,"hash":"aa"},)"
            R"("b/c":{"size":3,"mtime":4,"hash":"bb"},"é":{"size":5,"mtime":6,"hash":"cc"}}})");
  EXPECT_EQ(VerifiedIndex::load(dir.path()), index);
  EXPECT_FALSE(fs::exists(dir / ".quillmor/index.json.tmp"));
}

TEST(VerifiedIndex, FailedSaveKeepsThePreviousIndex) {
  ScratchDir dir;
  write_file(VerifiedIndex::file_path(dir.path()), good);
  VerifiedIndex other;
  other.release_id = "r2";

  // A folder in the way of the temporary file: the write fails, the old index stays.
  fs::create_directories(dir / ".quillmor/index.json.tmp");
  ::testing::internal::CaptureStderr();
  auto saved = VerifiedIndex::save(other, dir.path());
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), "storage_unavailable");
  EXPECT_EQ(logged.rfind("quillmor: storage error: ", 0), 0u);
  EXPECT_EQ(read_file(VerifiedIndex::file_path(dir.path())), good);

  // Text that is not UTF-8 cannot be written as JSON at all.
  VerifiedIndex bad;
  bad.files["\xff"] = IndexEntry{};
  auto unwritable = VerifiedIndex::save(bad, dir.path());
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().code(), "unexpected");
  EXPECT_EQ(read_file(VerifiedIndex::file_path(dir.path())), good);
}

}  // namespace
}  // namespace quillmor::install::files
