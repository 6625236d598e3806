#include "updater/minisign.h"

#include <algorithm>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "support/minisign_signer.h"

namespace quillmor::updater::minisign {
namespace {

using testing::MinisignSigner;

// The bytes as a reader hands them over: in pieces of at most `piece` bytes, whatever room the
// buffer has.
PieceReader pieces_of(std::string_view bytes, std::size_t piece = 7'000) {
  return [bytes, piece](std::span<char> buffer) mutable -> Result<std::size_t, std::string> {
    const std::size_t n = std::min({bytes.size(), buffer.size(), piece});
    std::copy_n(bytes.data(), n, buffer.data());
    bytes.remove_prefix(n);
    return n;
  };
}

class MinisignTest : public ::testing::Test {
 protected:
  // Every check a bundle must pass, in the order the component makes them.
  Result<void, std::string> check(const MinisignSigner& by, std::string_view signature_text, std::string_view bytes,
                                  std::string_view version = "0.2.1") {
    auto key = read_public_key_setting(by.key_setting());
    if (!key) return key.error();
    auto signature = read_signature(signature_text);
    if (!signature) return signature.error();
    if (auto trusted = check_trusted_comment(*key, *signature); !trusted) return trusted;
    auto named = signed_version(signature->trusted_comment);
    if (!named) return named.error();
    if (named->text != version) return std::string("another version");
    return verify_pieces(*key, *signature, pieces_of(bytes), 1 << 20);
  }

  MinisignSigner signer;
  const std::string bundle = std::string(200'000, 'q') + "the end";
};

TEST_F(MinisignTest, HashedAndPlainSignaturesVerify) {
  EXPECT_TRUE(check(signer, signer.sign_version(bundle, "0.2.1"), bundle));
  MinisignSigner::Options plain;
  plain.prehashed = false;
  plain.trusted_comment = "timestamp:1\tversion:0.2.1";
  EXPECT_TRUE(check(signer, signer.sign(bundle, plain), bundle));
  // A line end of CR LF and a missing last line feed are the same file.
  std::string crlf = signer.sign_version(bundle, "0.2.1");
  crlf.pop_back();
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_TRUE(check(signer, crlf, bundle));
}

TEST_F(MinisignTest, RefusesEveryTamperedPart) {
  const std::string good = signer.sign_version(bundle, "0.2.1");
  std::string flipped = bundle;
  flipped[flipped.size() / 2] ^= 1;
  std::string comment_changed = good;
  comment_changed.replace(comment_changed.find("version:0.2.1"), 13, "version:0.2.2");

  struct Case {
    const char* what;
    const MinisignSigner& by;
    std::string signature;
    std::string bytes;
  };
  const auto other_key = signer.with_other_key();
  const auto other_id = signer.with_other_id();
  const Case cases[] = {
      {"a flipped byte", signer, good, flipped},
      {"a shorter file", signer, good, bundle.substr(0, bundle.size() - 1)},
      {"another key under the same id", signer, other_key.sign_version(bundle, "0.2.1"), bundle},
      {"the same key under another id", signer, other_id.sign_version(bundle, "0.2.1"), bundle},
      {"a changed trusted comment", signer, comment_changed, bundle},
      {"another version", signer, signer.sign_version(bundle, "0.2.0"), bundle},
      {"no version", signer, signer.sign(bundle, {}), bundle},
      {"two versions", signer, signer.sign_version(bundle, "0.2.1\tversion:0.2.1"), bundle},
      {"three lines", signer, good.substr(0, good.rfind('\n', good.size() - 2) + 1), bundle},
      {"not a signature", signer, "hello\nworld\n", bundle},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(check(c.by, c.signature, c.bytes)) << c.what;
  }
}

TEST_F(MinisignTest, PlainSignaturesOfLargeFilesAreRefused) {
  MinisignSigner::Options plain;
  plain.prehashed = false;
  auto key = read_public_key_setting(signer.key_setting());
  auto signature = read_signature(signer.sign(bundle, plain));
  ASSERT_TRUE(key && signature);
  EXPECT_FALSE(verify_pieces(*key, *signature, pieces_of(bundle), 1000));
}

TEST_F(MinisignTest, AReaderThatFailsEndsTheCheckWithItsReason) {
  auto key = read_public_key_setting(signer.key_setting());
  auto signature = read_signature(signer.sign_version(bundle, "0.2.1"));
  ASSERT_TRUE(key && signature);
  const PieceReader failing = [](std::span<char>) -> Result<std::size_t, std::string> {
    return std::string("cannot read the bundle");
  };
  auto checked = verify_pieces(*key, *signature, failing, 1 << 20);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "cannot read the bundle");
}

TEST(MinisignKey, ReadsOnlyAPublicKeyFileInBase64) {
  MinisignSigner signer;
  EXPECT_TRUE(read_public_key_setting(signer.key_setting()));
  EXPECT_TRUE(read_public_key_setting("  " + signer.key_setting() + "\n"));
  const std::string cases[] = {
      "RWQkey=",
      signer.key_setting().substr(1),
      testing::base64("untrusted comment: x\n"),
      testing::base64("untrusted comment: x\nRWQ=\n"),
      testing::base64(signer.public_key_file().substr(signer.public_key_file().find('\n') + 1)),  // no comment
      testing::base64("comment\n" + signer.public_key_file().substr(signer.public_key_file().find('\n') + 1)),
  };
  for (const auto& text : cases) EXPECT_FALSE(read_public_key_setting(text)) << text;
}

}  // namespace
}  // namespace quillmor::updater::minisign
