/*
 * Drives the runtime Extractor entry by entry and checks what it accepts, what it refuses and what
 * it leaves in the staging folder. Each test builds a runtime record with runtime_of and feeds
 * entries through Extractor::entry, using a Bytes or NoData source. Results are turned into text
 * with outcome, so refusals compare as plain strings. The fixture's enter makes a fresh extractor
 * for each call, so duplicate tracking never carries over from one call to the next. The cancel
 * flag and the write counter are fixture fields that the callbacks read and bump. finish is called
 * only where a test checks for files missing from the archive or checks written modes.
 */
#include "install/runtime/extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "install/runtime/runtime_fixture.h"
#include "support/files.h"

namespace quillmor::install::runtime {
namespace {

using testing::Listed;
using testing::outcome;
using testing::runtime_of;
using testing::TempDir;

// Contents from memory that count how much was asked of them.
class Bytes final : public EntryData {
 public:
  explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}
  ExtractResult<std::size_t> read(std::span<char> buffer) override {
    // bytes_.size() - at_ cannot underflow, because at_ only grows by n and n is capped by what
    // remains; once everything is read, n is 0 and read reports the end of the data.
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  // Lets a test see how far the extractor read, for example 11 bytes of a huge source when only 10
  // were listed.
  std::size_t consumed() const { return at_; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

class ExtractorTest : public ::testing::Test {
 protected:
  // Each call builds its own extractor, so a refusal or a duplicate in one call does not affect
  // the next; finish is never called here.
  std::string enter(const release::schema::Runtime& runtime, std::string_view name, EntryKind kind,
                    std::string data = "") {
    // Both callbacks capture this, so a test can flip cancel_ between calls and read written_
    // afterwards.
    Extractor extractor(
        runtime, testing::open_folder(staging_), [this] { return cancel_; }, [this] { ++written_; });
    Bytes bytes(std::move(data));
    return outcome(extractor.entry(name, kind, bytes));
  }

  TempDir scratch_;
  // Declared after scratch_, so the temporary folder already exists when this path is formed from
  // it.
  const std::filesystem::path staging_ = scratch_.path() / "staging";
  bool cancel_ = false;
  int written_ = 0;
};

struct NameCase {
  std::string prefix;
  std::string name;
  EntryKind kind;
  std::string expected;
  // Gives gtest a readable label for each parameter in failure output instead of a raw byte dump.
  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << "[" << c.prefix << "] " << c.name; }
};

class EntryNames : public ExtractorTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(EntryNames, AreCheckedAgainstThePrefixAndTheRelativePathRule) {
  const auto& c = GetParam();
  // Only bin/java is listed, so the listing check passes exactly when the name maps to bin/java
  // below the prefix.
  const auto runtime = runtime_of(c.prefix, {{"bin/java", "java"}});
  EXPECT_EQ(enter(runtime, c.name, c.kind, "java"), c.expected) << c.prefix << " | " << c.name;
}

// Directories may name the prefix itself or a folder above it (a/ under prefix a/b), while files
// must lie inside it. A leading ./ and repeated slashes are tolerated, and case is not folded.
// Path checks for .., absolute names, backslashes and hidden segments refuse a name even when it
// starts with the prefix. A valid name inside the prefix that is not listed, or an entry of the
// Rejected kind, gets its own reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryNames,
    ::testing::Values(
        NameCase{"jdk", "jdk/", EntryKind::Directory, "ok"}, NameCase{"jdk", "./jdk/", EntryKind::Directory, "ok"},
        NameCase{"jdk", "jdk//", EntryKind::Directory, "ok"},
        NameCase{"jdk", "jdk", EntryKind::File, "jdk: outside archivePrefix"},
        NameCase{"jdk", "other/", EntryKind::Directory, "other/: outside archivePrefix"},
        NameCase{"jdk", "jdkx/bin/java", EntryKind::File, "jdkx/bin/java: outside archivePrefix"},
        NameCase{"jdk", "jdk/", EntryKind::File, "jdk/: outside archivePrefix"},
        NameCase{"jdk", "jdk/bin/java", EntryKind::File, "ok"},
        NameCase{"jdk", "./jdk/bin/java", EntryKind::File, "ok"},
        NameCase{"jdk", "jdk/bin/", EntryKind::Directory, "ok"},
        NameCase{"jdk", "JDK/bin/java", EntryKind::File, "JDK/bin/java: outside archivePrefix"},
        NameCase{"a/b", "a/", EntryKind::Directory, "ok"},
        NameCase{"a/b", "a", EntryKind::File, "a: outside archivePrefix"},
        NameCase{"a/b", "a/b/bin/java", EntryKind::File, "ok"}, NameCase{"", "./", EntryKind::Directory, "ok"},
        NameCase{"", ".", EntryKind::Directory, "ok"}, NameCase{"", "lib/", EntryKind::Directory, "ok"},
        NameCase{"", "lib\\", EntryKind::Directory, "lib\\: invalid path"},
        NameCase{"", ".", EntryKind::File, ".: invalid path"}, NameCase{"", "bin/java", EntryKind::File, "ok"},
        NameCase{"jdk", "jdk/../../escaped.txt", EntryKind::File, "jdk/../../escaped.txt: invalid path"},
        NameCase{"", "/bin/java", EntryKind::File, "/bin/java: invalid path"},
        NameCase{"", "bin/.hidden", EntryKind::Directory, "bin/.hidden: invalid path"},
        NameCase{"", "bin/javac", EntryKind::File, "bin/javac: not in runtime files"},
        NameCase{"", "Bin/java", EntryKind::File, "Bin/java: not in runtime files"},
        NameCase{"", "bin/java", EntryKind::Rejected, "bin/java: links and special files are not allowed"}));

TEST_F(ExtractorTest, WritesAListedFileBelowThePrefixWithExactModes) {
  // bin/java is marked executable and lib/modules is not.
  const auto runtime = runtime_of("jdk", {{"bin/java", "java", true}, {"lib/modules", "modules"}});
  Extractor extractor(
      runtime, testing::open_folder(staging_), [] { return false; }, [this] { ++written_; });
  Bytes java("java");
  Bytes modules("modules");
  // The umask is restrictive while the files are written, yet the expected modes are 0755 and
  // 0644, so the modes come from the executable flag in the list.
  const ::mode_t old_umask = ::umask(077);
  EXPECT_EQ(outcome(extractor.entry("jdk/bin/java", EntryKind::File, java)), "ok");
  EXPECT_EQ(outcome(extractor.entry("jdk/lib/modules", EntryKind::File, modules)), "ok");
  ::umask(old_umask);
  // finish runs after the umask is restored and checks that every listed file was seen.
  EXPECT_EQ(outcome(extractor.finish()), "ok");
  // The jdk prefix is stripped, so the files land directly under staging.
  EXPECT_EQ(testing::read_file(staging_ / "bin" / "java"), "java");
  EXPECT_EQ(testing::mode_of(staging_ / "bin" / "java"), 0755u);
  EXPECT_EQ(testing::mode_of(staging_ / "lib" / "modules"), 0644u);
  // The written callback ran once per file entry.
  EXPECT_EQ(written_, 2);
}

TEST_F(ExtractorTest, RefusesDataThatDiffersFromTheListAndReadsAtMostOneByteTooMany) {
  const auto runtime = runtime_of("", {{"bin/java", "0123456789"}});
  // The listed size is 10. Eleven bytes are found too large at once, while 9 bytes, and 10 bytes
  // ending in X, both fail the size-and-hash comparison.
  EXPECT_EQ(enter(runtime, "bin/java", EntryKind::File, "0123456789x"), "bin/java: larger than in runtime files");
  EXPECT_EQ(enter(runtime, "bin/java", EntryKind::File, "012345678"),
            "bin/java: size or sha256 differs from runtime files");
  EXPECT_EQ(enter(runtime, "bin/java", EntryKind::File, "012345678X"),
            "bin/java: size or sha256 differs from runtime files");
  // No refused entry reached the written callback.
  EXPECT_EQ(written_, 0);

  Extractor extractor(
      runtime, testing::open_folder(staging_), [] { return false; }, [] {});
  // Three pieces' worth of data against a 10-byte listing.
  Bytes huge(std::string(3 * Extractor::kPieceBytes, 'x'));
  EXPECT_EQ(outcome(extractor.entry("bin/java", EntryKind::File, huge)), "bin/java: larger than in runtime files");
  // Reading stopped after 11 bytes, the listed size plus one, which is enough to show the data is
  // larger.
  EXPECT_EQ(huge.consumed(), 11u);
}

TEST_F(ExtractorTest, ASecondCopyOfAFileIsRefusedWhileFoldersMayRepeat) {
  const auto runtime = runtime_of("jdk", {{"bin/java", "java"}});
  Extractor extractor(
      runtime, testing::open_folder(staging_), [] { return false; }, [] {});
  Bytes first("java");
  Bytes second("java");
  NoData none;
  // Directory entries need no data, so NoData is passed.
  EXPECT_EQ(outcome(extractor.entry("jdk/bin/", EntryKind::Directory, none)), "ok");
  EXPECT_EQ(outcome(extractor.entry("jdk/bin/java", EntryKind::File, first)), "ok");
  EXPECT_EQ(outcome(extractor.entry("jdk/bin/", EntryKind::Directory, none)), "ok");
  // ./jdk/bin/java names the same file as jdk/bin/java, so it counts as a second copy, while the
  // repeated jdk/bin/ directory is accepted.
  EXPECT_EQ(outcome(extractor.entry("./jdk/bin/java", EntryKind::File, second)), "./jdk/bin/java: duplicate entry");
}

TEST_F(ExtractorTest, FinishNamesAListedFileTheArchiveLacked) {
  const auto runtime = runtime_of("", {{"bin/java", "java"}, {"lib/modules", "m"}});
  Extractor extractor(
      runtime, testing::open_folder(staging_), [] { return false; }, [] {});
  Bytes java("java");
  EXPECT_EQ(outcome(extractor.entry("bin/java", EntryKind::File, java)), "ok");
  // lib/modules got no entry, and the message names it without any prefix.
  EXPECT_EQ(outcome(extractor.finish()), "lib/modules is missing in archive");
}

TEST_F(ExtractorTest, CancelIsSeenBeforeEveryEntrySkippedOnesIncluded) {
  const auto runtime = runtime_of("", {{"bin/java", "java"}});
  cancel_ = true;
  // Cancellation is checked before the kind is looked at, so even a skipped entry returns
  // cancelled.
  EXPECT_EQ(enter(runtime, "pax_global_header", EntryKind::Skip), "cancelled");
  EXPECT_EQ(enter(runtime, "bin/java", EntryKind::File, "java"), "cancelled");
  // The cancelled file entry created nothing in staging.
  EXPECT_FALSE(std::filesystem::exists(staging_ / "bin"));
  cancel_ = false;
  // With the flag cleared, the same skipped entry passes, which shows the earlier result came from
  // the flag.
  EXPECT_EQ(enter(runtime, "pax_global_header", EntryKind::Skip), "ok");
}

TEST_F(ExtractorTest, DirectoryEntriesCreateNothing) {
  const auto runtime = runtime_of("", {{"bin/java", "java"}});
  EXPECT_EQ(enter(runtime, "lib/", EntryKind::Directory), "ok");
  // A directory entry is accepted, but no folder is made for it in staging.
  EXPECT_FALSE(std::filesystem::exists(staging_ / "lib"));
}

}  // namespace
}  // namespace quillmor::install::runtime
