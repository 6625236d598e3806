/*
 * Tests that Pkce::generate returns a verifier, challenge and state of 43 base64url characters
 * each, that the challenge is the SHA-256 of the verifier text, and that verifier and state come
 * from separate random draws. A reference encoder built on OpenSSL checks the exact encoding, and
 * a counting random source pins which draw feeds which field and shows that either draw failing
 * yields nothing.
 */
#include "account/pkce.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace quillmor::account {
namespace {

// base64url without padding, built from OpenSSL's standard base64 so that it does not share
// code with the launcher's own encoder.
std::string reference_base64url(const unsigned char* bytes, std::size_t size) {
  // Four characters per started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes: 32 bytes need 11 groups, so 44 + 1 = 45.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  // Strips the padding: 32 bytes encode to 44 characters ending in one '=', leaving 43.
  out.erase(out.find_last_not_of('=') + 1);
  return out;
}

// 32 bytes give 256 bits, and 43 characters of 6 bits each are the fewest that hold them.
bool is_base64url_of_32_bytes(const std::string& text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

TEST(Pkce, EveryFieldIs43UrlSafeCharacters) {
  auto pkce = Pkce::generate();
  ASSERT_TRUE(pkce);
  for (const std::string* field : {&pkce->verifier, &pkce->challenge, &pkce->state}) {
    EXPECT_TRUE(is_base64url_of_32_bytes(*field)) << *field;
  }
}

TEST(Pkce, ChallengeIsTheSha256OfTheVerifierText) {
  auto pkce = Pkce::generate();
  ASSERT_TRUE(pkce);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(pkce->verifier.data()), pkce->verifier.size(), digest.data());
  EXPECT_EQ(pkce->challenge, reference_base64url(digest.data(), digest.size()));
}

TEST(Pkce, VerifierAndStateComeFromSeparateDraws) {
  auto pkce = Pkce::generate();
  ASSERT_TRUE(pkce);
  EXPECT_NE(pkce->verifier, pkce->state);
  auto other = Pkce::generate();
  ASSERT_TRUE(other);
  EXPECT_NE(pkce->verifier, other->verifier);
  EXPECT_NE(pkce->state, other->state);
}

// Hands out draws of all 0x01, then all 0x02, ...; fails from draw `fail_at` on.
Pkce::RandomSource numbered_draws(int fail_at) {
  // Copies of the returned callable share this one counter, so draws are numbered across all of
  // them.
  auto draws = std::make_shared<int>(0);
  return [draws, fail_at](std::span<std::byte> out) {
    // Draws are numbered from 1: with fail_at 3, draws 1 and 2 succeed and draw 3 fails.
    if (++*draws >= fail_at) return false;
    std::memset(out.data(), *draws, out.size());
    return true;
  };
}

TEST(Pkce, EncodesTheDrawnBytes) {
  // Two draws succeed, so the verifier must come from the first draw (all 0x01) and the state from
  // the second (all 0x02).
  auto pkce = Pkce::generate(numbered_draws(3));
  ASSERT_TRUE(pkce);
  std::array<unsigned char, 32> ones{}, twos{};
  ones.fill(1);
  twos.fill(2);
  EXPECT_EQ(pkce->verifier, reference_base64url(ones.data(), ones.size()));
  EXPECT_EQ(pkce->state, reference_base64url(twos.data(), twos.size()));
}

TEST(Pkce, AFailingRandomSourceGivesNothing) {
  EXPECT_FALSE(Pkce::generate(numbered_draws(1)));  // the verifier's draw
  EXPECT_FALSE(Pkce::generate(numbered_draws(2)));  // the state's draw
}

}  // namespace
}  // namespace quillmor::account
