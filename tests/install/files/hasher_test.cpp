#include "install/files/hasher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::install::files {
namespace {

struct Known {
  HashKind kind;
  std::string input;
  std::string digest;
};

const std::vector<Known> kKnown = {
    {HashKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {HashKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {HashKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HashKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
};

TEST(Hasher, GivesThePublishedDigestsInLowercaseHex) {
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.input);
    Hasher whole(k.kind);
    whole.update(k.input);
    EXPECT_EQ(whole.finish(), k.digest);
    // Fed one byte at a time: the same.
    Hasher pieces(k.kind);
    for (char c : k.input) pieces.update(std::string_view(&c, 1));
    EXPECT_EQ(pieces.finish(), k.digest);
  }
}

TEST(HashFile, StreamsFilesOfAnySize) {
  testing::TempDir dir;
  for (const auto& k : kKnown) {
    testing::write_file(dir / "small", k.input);
    auto digest = FileHasher().hash(dir / "small", k.kind);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, k.digest);
  }
  // Larger than the 256 KiB buffer and not a multiple of it.
  std::string big(262'144 * 3 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  testing::write_file(dir / "big", big);
  Hasher expected(HashKind::Sha256);
  expected.update(big);
  auto digest = FileHasher().hash(dir / "big", HashKind::Sha256);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, expected.finish());

  auto missing = FileHasher().hash(dir / "missing", HashKind::Sha1);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST(FileHasher, OneHasherServesFileAfterFileOfBothKinds) {
  testing::TempDir dir;
  std::string big(262'144 + 5, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  testing::write_file(dir / "big", big);
  FileHasher hasher;
  for (int round = 0; round < 2; ++round) {
    // A read that fails half way (a folder opens, but does not read) leaves nothing behind.
    ASSERT_FALSE(hasher.hash(dir.path(), HashKind::Sha256).ok());
    ASSERT_FALSE(hasher.hash(dir.path(), HashKind::Sha1).ok());
    SCOPED_TRACE(round);
    ASSERT_EQ(hasher.hash(dir / "big", HashKind::Sha256).value(),
              FileHasher().hash(dir / "big", HashKind::Sha256).value());
    for (const auto& k : kKnown) {
      SCOPED_TRACE(k.input);
      testing::write_file(dir / "small", k.input);
      EXPECT_EQ(hasher.hash(dir / "small", k.kind).value(), k.digest);
    }
  }
}

}  // namespace
}  // namespace quillmor::install::files
