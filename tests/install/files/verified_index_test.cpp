#include "install/files/verified_index.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace quillmor::install::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kGood =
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

  // Ignored members may hold anything, nested; "-0" is the integer 0; the largest 64-bit
  // numbers fit.
  auto odd =
      VerifiedIndex::parse(R"({"x":{"files":{"z":1},"a":[{"releaseId":null},[],-1.5]},"releaseId":"","files":{"a":)"
                           R"({"size":18446744073709551615,"mtime":-0,"hash":"","releaseId":7}},"y":-3})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->release_id, "");
  ASSERT_EQ(odd->files.size(), 1u);
  EXPECT_EQ(odd->files.at("a"), (IndexEntry{18446744073709551615u, 0, ""}));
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
      {"size beyond 64 bits",
       R"({"releaseId":"r1","files":{"a":{"size":18446744073709551616,"mtime":2,"hash":"aa"}}})"},
      {"hash not text", R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":2,"hash":7}}})"},
      {"repeated top-level key", R"({"releaseId":"r1","releaseId":"r2","files":{}})"},
      {"repeated path",
       R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":2,"hash":"aa"},"a":{"size":1,"mtime":2,"hash":"aa"}}})"},
      {"repeated key in an entry", R"({"releaseId":"r1","files":{"a":{"size":1,"size":1,"mtime":2,"hash":"aa"}}})"},
      {"trailing data", kGood + "{}"},
      {"a NUL byte after the document", kGood + std::string(1, '\0') + "{}"},
      {"text that is not UTF-8",
       "{\"releaseId\":\"r1\",\"files\":{\"\xff\":{\"size\":1,\"mtime\":2,\"hash\":\"aa\"}}}"},
      {"not an object but text", R"("index")"},
      {"releaseId not text", R"({"releaseId":1,"files":{}})"},
      {"files as text", R"({"releaseId":"r1","files":"a"})"},
      {"entry not an object", R"({"releaseId":"r1","files":{"a":[1,2,"aa"]}})"},
      {"size as text", R"({"releaseId":"r1","files":{"a":{"size":"1","mtime":2,"hash":"aa"}}})"},
      {"mtime as an object", R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":{},"hash":"aa"}}})"},
      {"repeated key inside an ignored member", R"({"releaseId":"r1","files":{},"note":{"x":1,"x":2}})"},
      {"repeated key deep in an entry's ignored member",
       R"({"releaseId":"r1","files":{"a":{"size":1,"mtime":2,"hash":"aa","more":[{"y":1,"y":1}]}}})"},
  };
  TempDir dir;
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
  // A folder or a FIFO where the file should be reads as empty too, and at once: nobody ever
  // writes into the FIFO.
  fs::create_directories(VerifiedIndex::file_path(dir.path()));
  EXPECT_EQ(VerifiedIndex::load(dir.path()), VerifiedIndex{});
  fs::remove(VerifiedIndex::file_path(dir.path()));
  ASSERT_EQ(::mkfifo(VerifiedIndex::file_path(dir.path()).c_str(), 0600), 0);
  EXPECT_EQ(VerifiedIndex::load(dir.path()), VerifiedIndex{});
}

// And a link where its folder belongs, to an outside folder that holds entries of the same
// names, is replaced: nothing is written there.
TEST(VerifiedIndex, WhateverIsNotARegularFileAtTheIndexIsReplacedByTheSave) {
  using Plant = void (*)(const fs::path& path, const fs::path& outside);
  const std::vector<std::pair<std::string, Plant>> cases = {
      {"a folder with files",
       [](const fs::path& path, const fs::path&) {
         fs::create_directories(path / "inner");
         write_file(path / "inner/file", "x");
       }},
      {"a FIFO", [](const fs::path& path, const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to a folder",
       [](const fs::path& path, const fs::path&) { fs::create_directory_symlink(path.parent_path(), path); }},
      {"a link where its folder belongs",
       [](const fs::path& path, const fs::path& outside) {
         write_file(outside / "index.json", kGood);
         write_file(outside / "index.json.tmp/inner", "x");
         fs::remove(path.parent_path());
         fs::create_directory_symlink(outside, path.parent_path());
       }},
  };
  VerifiedIndex index;
  index.release_id = "r1";
  index.files["a"] = IndexEntry{1, 2, "aa"};
  for (const auto& [label, plant] : cases) {
    SCOPED_TRACE(label);
    TempDir dir;
    const fs::path path = VerifiedIndex::file_path(dir / "game");
    const fs::path outside = dir / "outside";
    fs::create_directories(path.parent_path());
    fs::create_directories(outside);
    plant(path, outside);
    const auto outside_before = testing::snapshot(outside);
    ASSERT_TRUE(VerifiedIndex::save(index, dir / "game").ok());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(VerifiedIndex::load(dir / "game"), index);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(path.parent_path())));
    EXPECT_EQ(testing::snapshot(outside), outside_before);
  }
}

TEST(VerifiedIndex, SavesCompactWithPathsSortedWhateverTheInsertionOrder) {
  TempDir dir;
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

TEST(VerifiedIndex, SavedTextEscapesAsJsonAndReadsBack) {
  TempDir dir;
  VerifiedIndex index;
  index.release_id = "r\"1\\";
  index.files["a\"b\\c\n\x01\x7f"] = IndexEntry{18446744073709551615u, 0, "h\t"};
  ASSERT_TRUE(VerifiedIndex::save(index, dir.path()).ok());
  EXPECT_EQ(read_file(dir / ".quillmor/index.json"),
            R"({"releaseId":"r\"1\\","files":{"a\"b\\c\n\u0001":{"size":18446744073709551615,"mtime":0,)"
            R"("hash":"h\t"}}})");
  EXPECT_EQ(VerifiedIndex::load(dir.path()), index);
}

TEST(VerifiedIndex, FailedSaveKeepsThePreviousIndex) {
  TempDir dir;
  write_file(VerifiedIndex::file_path(dir.path()), kGood);
  VerifiedIndex other;
  other.release_id = "r2";

  // A full volume: the write fails, the old index stays and no temporary file is left.
  if (auto volume = quillmor::testing::SmallVolume::mount(64 * 1024)) {
    write_file(VerifiedIndex::file_path(volume->path()), kGood);
    VerifiedIndex large;
    large.release_id = "r2";
    for (int i = 0; i < 4000; ++i) large.files["assets/objects/" + std::to_string(i)] = IndexEntry{1, 2, "aa"};
    ::testing::internal::CaptureStderr();
    auto saved = VerifiedIndex::save(large, volume->path());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code(), "disk_full");
    EXPECT_EQ(logged.rfind("quillmor: storage error: ", 0), 0u);
    EXPECT_EQ(read_file(VerifiedIndex::file_path(volume->path())), kGood);
    EXPECT_FALSE(fs::exists(fs::symlink_status(VerifiedIndex::file_path(volume->path()).string() + ".tmp")));
  }

  // Something the index cannot replace: a parent that is a plain file.
  write_file(dir / "blocked", "a file");
  ::testing::internal::CaptureStderr();
  auto blocked = VerifiedIndex::save(other, dir / "blocked");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code(), "storage_unavailable");
  EXPECT_EQ(read_file(VerifiedIndex::file_path(dir.path())), kGood);

  // Text that is not UTF-8 cannot be written as JSON at all.
  VerifiedIndex bad;
  bad.files["\xff"] = IndexEntry{};
  auto unwritable = VerifiedIndex::save(bad, dir.path());
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().code(), "unexpected");
  EXPECT_EQ(read_file(VerifiedIndex::file_path(dir.path())), kGood);
}

}  // namespace
}  // namespace quillmor::install::files
