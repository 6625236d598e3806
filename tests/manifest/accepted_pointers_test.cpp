/*
 * Checks AcceptedPointers, which keeps, for each channel key, the highest accepted sequence and
 * its sha256 in a JSON file, and refuses rollbacks. check compares a pointer with the file without
 * writing anything. record loads the file again, refuses a lower sequence, replaces that key's
 * entry and saves the whole map sorted by key; load returns the map. A file that cannot be parsed
 * counts as empty after one line on stderr. A file that cannot be read or saved fails with
 * StorageUnavailable.
 */
#include "manifest/accepted_pointers.h"

#include <string>

#include <gtest/gtest.h>

#include "manifest/temp_folder.h"

namespace quillmor::manifest::state {
namespace {

using quillmor::testing::read_text;
using quillmor::testing::TempFolder;
using quillmor::testing::write_text;

// 64 characters, the length of a hex sha256.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

const ManifestError kRollback(ManifestError::Rollback);
const ManifestError kStorage(ManifestError::StorageUnavailable);

class AcceptedPointersTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::filesystem::path file = folder / "data/quillmor/channels.json";
  // Members initialize in declaration order, so state gets the full path only after folder exists.
  AcceptedPointers state{file};
};

TEST_F(AcceptedPointersTest, FirstRecordCreatesTheFoldersAndAnEightLineFile) {
  // With no file yet, check passes, because every key starts without history.
  ASSERT_TRUE(state.check("prod/stable", 7, kHashA));
  ASSERT_TRUE(state.record("prod/stable", 7, kHashA));
  // The file uses two-space indentation and has no trailing newline, and the test pins the exact
  // bytes.
  EXPECT_EQ(read_text(file),
            "{\n"
            "  \"channels\": {\n"
            "    \"prod/stable\": {\n"
            "      \"sequence\": 7,\n"
            "      \"sha256\": \"" + kHashA + "\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The .tmp name used for saving is not left behind.
  EXPECT_FALSE(std::filesystem::exists(folder / "data/quillmor/channels.json.tmp"));
}

TEST_F(AcceptedPointersTest, TheSamePointerAgainPassesAndRewritesIdenticalContent) {
  ASSERT_TRUE(state.record("staging/stable", 3, kHashA));
  const std::string before = read_text(file);
  ASSERT_TRUE(state.check("staging/stable", 3, kHashA));
  ASSERT_TRUE(state.record("staging/stable", 3, kHashA));
  // Recording the same pointer again writes byte-identical content.
  EXPECT_EQ(read_text(file), before);
}

TEST_F(AcceptedPointersTest, CheckRefusesOlderAndConflictingPointers) {
  ASSERT_TRUE(state.record("staging/stable", 10, kHashA));
  struct Case {
    const char* key;
    std::uint64_t sequence;
    const std::string& sha256;
    bool passes;
  };
  // A pointer passes if its sequence is higher, or equal with the same hash. Keys are compared
  // whole, so each environment and channel pair is independent.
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
      // Every refusal is a Rollback.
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
  // Four records leave three entries, because staging/beta 1 was replaced by staging/beta 4.
  EXPECT_EQ(*entries, (AcceptedMap{{"prod/stable", {5, kHashA}}, {"staging/beta", {4, kHashB}}, {"staging/stable", {2, kHashA}}}));
  EXPECT_EQ(read_text(file), serialize(*entries));
  const std::string text = read_text(file);
  // Keys appear in sorted order: prod/stable, then staging/beta, then staging/stable.
  EXPECT_LT(text.find("prod/stable"), text.find("staging/beta"));
  EXPECT_LT(text.find("staging/beta"), text.find("staging/stable"));
}

TEST_F(AcceptedPointersTest, RecordRefusesWhenTheFileMeanwhileHoldsAHigherSequence) {
  ASSERT_TRUE(state.record("staging/stable", 8, kHashA));
  const std::string before = read_text(file);
  // record reloads the file and compares again, so a lower sequence is refused even when no check
  // came first.
  auto result = state.record("staging/stable", 7, kHashB);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kRollback);
  // The refused record left the file untouched.
  EXPECT_EQ(read_text(file), before);
  // The same sequence is replaced whatever its hash: the check of the same fetch refused a
  // conflicting one before.
  ASSERT_TRUE(state.record("staging/stable", 8, kHashB));
  EXPECT_EQ(state.load()->at("staging/stable").sha256, kHashB);
}

TEST_F(AcceptedPointersTest, ACorruptedFileIsReportedAtEveryLoadReadAsEmptyAndReplacedByTheNextRecord) {
  const std::string half = "{\n  \"channels\": {\n    \"staging/stable\": {\n      \"sequence\": 9";
  // An empty file, a cut-off file, a repeated field, a negative sequence, channels of the wrong
  // type, no channels key, and invalid bytes.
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
    write_text(file, text);
    ::testing::internal::CaptureStderr();
    auto check = state.check("staging/stable", 1, kHashA);
    std::string reported = ::testing::internal::GetCapturedStderr();
    // A corrupted file does not block anything: it reads as empty, so any pointer passes.
    EXPECT_TRUE(check) << text;
    EXPECT_TRUE(reported.starts_with("quillmor: ignoring corrupted " + file.string() + ": ")) << reported;
    // Exactly one line is reported for each load.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(state.record("staging/stable", 1, kHashA)) << text;
    reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reported.starts_with("quillmor: ignoring corrupted ")) << reported;  // the record loads it again
    // The record replaced the corrupted file with a valid one.
    EXPECT_EQ(*state.load(), (AcceptedMap{{"staging/stable", {1, kHashA}}}));
  }
}

TEST_F(AcceptedPointersTest, UnknownKeysAreIgnored) {
  write_text(file, R"({"version": 3, "channels": {"prod/beta": {"sequence": 2, "sha256": "s", "note": "x"}}})");
  auto entries = state.load();
  ASSERT_TRUE(entries);
  // An unknown top-level key and an unknown key inside an entry are dropped, and the hash is not
  // checked for length.
  EXPECT_EQ(*entries, (AcceptedMap{{"prod/beta", {2, "s"}}}));
}

TEST_F(AcceptedPointersTest, AFolderInPlaceOfTheFileFailsEveryCallWithStorageUnavailable) {
  std::filesystem::create_directories(file);
  ::testing::internal::CaptureStderr();
  auto check = state.check("staging/stable", 1, kHashA);
  auto record = state.record("staging/stable", 1, kHashA);
  std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), kStorage);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), kStorage);
  EXPECT_TRUE(reported.starts_with("quillmor: cannot read " + file.string() + ": ")) << reported;
  // The folder at the file's path is left as it was.
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(AcceptedPointersTest, AFailedSaveIsReportedAndLeavesThePreviousFile) {
  ASSERT_TRUE(state.record("staging/stable", 1, kHashA));
  const std::string before = read_text(file);
  // The temporary file cannot be opened for writing while a folder holds its name.
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  std::filesystem::create_directories(temporary);
  ::testing::internal::CaptureStderr();
  auto record = state.record("staging/stable", 2, kHashA);
  std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), kStorage);
  // The failure is logged as a save failure, which is distinct from the read failure in the test
  // above.
  EXPECT_TRUE(reported.starts_with("quillmor: cannot save " + file.string() + ": ")) << reported;
  // The previous file still holds sequence 1.
  EXPECT_EQ(read_text(file), before);
}

TEST_F(AcceptedPointersTest, ALeftoverTemporaryFileIsHarmless) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  // A leftover larger than the new content does not leak into it.
  write_text(temporary, std::string(4096, 'x'));
  ASSERT_TRUE(state.check("staging/stable", 1, kHashA));
  ASSERT_TRUE(state.record("staging/stable", 1, kHashA));
  EXPECT_EQ(*state.load(), (AcceptedMap{{"staging/stable", {1, kHashA}}}));
}

}  // namespace
}  // namespace quillmor::manifest::state
