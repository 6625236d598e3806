#include "release/accepted_pointers.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace quillmor::release::state {
namespace {

using quillmor::testing::read_file;
using quillmor::testing::TempDir;
using quillmor::testing::write_file;

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

const ManifestError kRollback(ManifestError::Rollback);
const ManifestError kStorage(ManifestError::StorageUnavailable);

class AcceptedPointersTest : public ::testing::Test {
 protected:
  TempDir folder;
  std::filesystem::path file = folder / "data/quillmor/channels.json";
  AcceptedPointers state{file};
};

TEST_F(AcceptedPointersTest, FirstRecordCreatesTheFoldersAndAnEightLineFile) {
  ASSERT_TRUE(state.check("prod/stable", 7, kHashA));
  ASSERT_TRUE(state.record("prod/stable", 7, kHashA));
  // One line of source for each line of the file.
  // clang-format off
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"channels\": {\n"
            "    \"prod/stable\": {\n"
            "      \"sequence\": 7,\n"
            "      \"sha256\": \"" + kHashA + "\"\n"
            "    }\n"
            "  }\n"
            "}");
  // clang-format on
  EXPECT_FALSE(std::filesystem::exists(folder / "data/quillmor/channels.json.tmp"));
}

ino_t inode_of(const std::filesystem::path& path) {
  struct ::stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

TEST_F(AcceptedPointersTest, TheSamePointerAgainPassesAndRewritesIdenticalContent) {
  ASSERT_TRUE(state.record("staging/stable", 3, kHashA));
  const std::string before = read_file(file);
  const ino_t first = inode_of(file);
  ASSERT_TRUE(state.check("staging/stable", 3, kHashA));
  ASSERT_TRUE(state.record("staging/stable", 3, kHashA));
  EXPECT_EQ(read_file(file), before);
  // Every record writes a new file and renames it into place; one that skipped the write would
  // leave the first file where it was.
  EXPECT_NE(inode_of(file), first) << "the file was not written again";
}

TEST_F(AcceptedPointersTest, CheckRefusesOlderAndConflictingPointers) {
  ASSERT_TRUE(state.record("staging/stable", 10, kHashA));
  struct Case {
    const char* key;
    std::uint64_t sequence;
    const std::string& sha256;
    bool passes;
  };
  const Case cases[] = {
      {"staging/stable", 9, kHashA, false},   // older, even with the same hash
      {"staging/stable", 10, kHashB, false},  // same sequence, another pointer
      {"staging/stable", 10, kHashA, true},   // the same pointer again
      {"staging/stable", 11, kHashB, true},   // newer
      {"staging/beta", 1, kHashB, true},      // another channel has no history
      {"prod/stable", 1, kHashB, true},       // nor another environment
  };
  for (const Case& c : cases) {
    auto result = state.check(c.key, c.sequence, c.sha256);
    EXPECT_EQ(result.ok(), c.passes) << c.key << " " << c.sequence;
    if (!result) {
      EXPECT_EQ(result.error(), kRollback);
    }
  }
}

TEST_F(AcceptedPointersTest, RecordReplacesOneEntryAndKeepsTheOthersInKeyOrder) {
  ASSERT_TRUE(state.record("staging/stable", 2, kHashA));
  ASSERT_TRUE(state.record("prod/stable", 5, kHashA));
  ASSERT_TRUE(state.record("staging/beta", 1, kHashA));
  ASSERT_TRUE(state.record("staging/beta", 4, kHashB));
  auto entries = state.load();
  ASSERT_TRUE(entries);
  EXPECT_EQ(
      *entries,
      (AcceptedMap{{"prod/stable", {5, kHashA}}, {"staging/beta", {4, kHashB}}, {"staging/stable", {2, kHashA}}}));
  EXPECT_EQ(read_file(file), serialize(*entries));
  const std::string text = read_file(file);
  EXPECT_LT(text.find("prod/stable"), text.find("staging/beta"));
  EXPECT_LT(text.find("staging/beta"), text.find("staging/stable"));
}

TEST_F(AcceptedPointersTest, RecordRefusesWhenTheFileMeanwhileHoldsAHigherSequence) {
  ASSERT_TRUE(state.record("staging/stable", 8, kHashA));
  const std::string before = read_file(file);
  auto result = state.record("staging/stable", 7, kHashB);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kRollback);
  EXPECT_EQ(read_file(file), before);
  // The same sequence is replaced whatever its hash: the check of the same fetch refused a
  // conflicting one before.
  ASSERT_TRUE(state.record("staging/stable", 8, kHashB));
  EXPECT_EQ(state.load()->at("staging/stable").sha256, kHashB);
}

TEST_F(AcceptedPointersTest, ACorruptedFileIsReportedAtEveryLoadReadAsEmptyAndReplacedByTheNextRecord) {
  const std::string half = "{\n  \"channels\": {\n    \"staging/stable\": {\n      \"sequence\": 9";
  const std::string corrupted[] = {
      "",
      half,
      R"({"channels": {"staging/stable": {"sequence": 9, "sequence": 10, "sha256": "x"}}})",
      R"({"channels": {"staging/stable": {"sequence": -9, "sha256": "x"}}})",
      R"({"channels": []})",
      R"({"accepted": {}})",
      "\xff\xfe",
  };
  for (const std::string& text : corrupted) {
    write_file(file, text);
    ::testing::internal::CaptureStderr();
    auto check = state.check("staging/stable", 1, kHashA);
    std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(check) << text;
    EXPECT_TRUE(reported.starts_with("quillmor: ignoring corrupted " + file.string() + ": ")) << reported;
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(state.record("staging/stable", 1, kHashA)) << text;
    reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reported.starts_with("quillmor: ignoring corrupted ")) << reported;  // the record loads it again
    EXPECT_EQ(*state.load(), (AcceptedMap{{"staging/stable", {1, kHashA}}}));
  }
}

TEST_F(AcceptedPointersTest, UnknownKeysAreIgnored) {
  write_file(file, R"({"version": 3, "channels": {"prod/beta": {"sequence": 2, "sha256": "s", "note": "x"}}})");
  auto entries = state.load();
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (AcceptedMap{{"prod/beta", {2, "s"}}}));
}

TEST_F(AcceptedPointersTest, AFolderOrAFifoInPlaceOfTheFileFailsEveryCallWithStorageUnavailable) {
  const std::pair<const char*, void (*)(const std::filesystem::path&)> cases[] = {
      {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directories(path); }},
      // Nobody writes into the FIFO: a read that waited for a writer would never return.
      {"a FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(file.parent_path());
    plant(file);
    const auto kind = std::filesystem::symlink_status(file).type();
    ::testing::internal::CaptureStderr();
    auto check = state.check("staging/stable", 1, kHashA);
    auto record = state.record("staging/stable", 1, kHashA);
    std::string reported = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), kStorage);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), kStorage);
    EXPECT_TRUE(reported.starts_with("quillmor: cannot read " + file.string() + ": ")) << reported;
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind);
  }
}

TEST_F(AcceptedPointersTest, AFailedSaveIsReportedAndLeavesThePreviousFile) {
  auto volume = quillmor::testing::SmallVolume::mount(64 * 1024);
  if (!volume) GTEST_SKIP() << "this machine refuses a tmpfs mount";
  const auto on_volume = *volume / "channels.json";
  AcceptedPointers small{on_volume};
  ASSERT_TRUE(small.record("staging/stable", 1, kHashA));
  const std::string before = read_file(on_volume);
  {
    // Fill the volume to its last byte.
    std::ofstream filler(*volume / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  ::testing::internal::CaptureStderr();
  auto record = small.record("staging/stable", 2, kHashA);
  std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), kStorage);
  EXPECT_TRUE(reported.starts_with("quillmor: cannot save " + on_volume.string() + ": ")) << reported;
  EXPECT_EQ(read_file(on_volume), before);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(on_volume.string() + ".tmp")));
}

TEST_F(AcceptedPointersTest, ALeftoverTemporaryFileIsHarmless) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  write_file(temporary, std::string(4096, 'x'));
  ASSERT_TRUE(state.check("staging/stable", 1, kHashA));
  ASSERT_TRUE(state.record("staging/stable", 1, kHashA));
  EXPECT_EQ(*state.load(), (AcceptedMap{{"staging/stable", {1, kHashA}}}));
}

}  // namespace
}  // namespace quillmor::release::state
