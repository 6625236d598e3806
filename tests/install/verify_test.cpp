/*
 * Checks verify_local, which decides whether a file already on disk matches an expected size and
 * hash and so needs no download. A match returns an IndexEntry holding the size, the modification
 * time in nanoseconds and the hash; anything else returns nullopt. A previous IndexEntry that
 * agrees with the file's size and time and with the expected hash is returned without reading the
 * file. The third test proves this by changing the bytes behind an unchanged size and time.
 */
#include "install/verify.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/text/hex.h"
#include "install/files/game_dir.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::install {
namespace {

namespace fs = std::filesystem;
using files::HashKind;
using files::IndexEntry;
using testing::TempDir;
using testing::write_file;

const std::string kSha256OfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kSha1OfAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(file_, "abc"); }
  // What verify_local should record for the file written in SetUp, with the sha1 digest as its
  // hash.
  IndexEntry on_disk() { return IndexEntry{fs::file_size(file_), testing::modification_ns(file_), kSha1OfAbc}; }
  std::optional<IndexEntry> verify(HashKind kind, const std::string& hash, std::uint64_t size,
                                   std::optional<IndexEntry> previous = std::nullopt) {
    auto result =
        verify_local(testing::open_folder(file_.parent_path()), file_.filename().native(), kind, hash, size, previous);
    EXPECT_TRUE(result.ok());
    // An error fails the test and is then treated as no match.
    return result.ok() ? *result : std::nullopt;
  }

  TempDir scratch_;
  const fs::path file_ = scratch_.path() / "assets/objects/a9/a9993e36";
};

TEST_F(VerifyTest, AFileOfTheRightSizeAndHashVerifies) {
  // The recorded hash is the one asked for, so a sha256 check stores the sha256 digest.
  EXPECT_EQ(verify(HashKind::Sha256, kSha256OfAbc, 3), (IndexEntry{3, on_disk().mtime, kSha256OfAbc}));
  EXPECT_EQ(verify(HashKind::Sha1, kSha1OfAbc, 3), on_disk());
}

TEST_F(VerifyTest, MissingWrongSizeWrongHashAndLinksNeedDownloading) {
  EXPECT_EQ(verify(HashKind::Sha1, kSha1OfAbc, 4), std::nullopt);
  // A hash that is not the file's is refused.
  EXPECT_EQ(verify(HashKind::Sha1, std::string(40, '0'), 3), std::nullopt);
  fs::remove(file_);
  EXPECT_EQ(verify(HashKind::Sha1, kSha1OfAbc, 3), std::nullopt);
  write_file(scratch_.path() / "real", "abc");
  // A link to a file with the right bytes is still refused.
  fs::create_symlink(scratch_.path() / "real", file_);
  EXPECT_EQ(verify(HashKind::Sha1, kSha1OfAbc, 3), std::nullopt);
}

TEST_F(VerifyTest, AMatchingPreviousEntryIsTrustedWithoutReadingTheFile) {
  const IndexEntry previous = on_disk();
  // Same size, same time, other bytes: only a read would notice.
  write_file(file_, "xyz");
  // UTIME_OMIT leaves the access time alone. The modification time is split into seconds and
  // nanoseconds, so 5'000'000'007 ns gives 5 s and 7 ns.
  struct ::timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(previous.mtime / 1'000'000'000), static_cast<long>(previous.mtime % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  EXPECT_EQ(verify(HashKind::Sha1, kSha1OfAbc, 3, previous), previous);

  IndexEntry other_time = previous;
  other_time.mtime += 1;
  // One nanosecond off forces a read, which finds xyz and refuses.
  EXPECT_EQ(verify(HashKind::Sha1, kSha1OfAbc, 3, other_time), std::nullopt);
  IndexEntry other_hash = previous;
  other_hash.hash = std::string(40, 'f');
  // A stored hash other than the expected one also forces a read.
  EXPECT_EQ(verify(HashKind::Sha1, kSha1OfAbc, 3, other_hash), std::nullopt);
}

}  // namespace
}  // namespace quillmor::install
