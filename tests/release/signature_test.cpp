/*
 * Tests verify_signature, which checks downloaded pointer bytes against a JSON signature file and
 * a list of trusted keys. Signer makes a fresh libsodium Ed25519 key pair and signs
 * kSigningContext followed by the pointer. signature_file wraps the entries as {"signatures":
 * [...]}, and accepted runs the check while asserting that every refusal is SignatureInvalid.
 * Later tests build signatures by hand with libsodium's low-level curve functions to show that
 * strict verification is used. The file ends with decode_base64_exact and with trusted_keys for
 * each environment.
 */
#include "release/signature.h"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmor::release::pointer {
namespace {

using Bytes = std::array<unsigned char, 32>;

// Standard padded base64. The length libsodium reports includes a terminating NUL, which pop_back
// drops; for example, 32 bytes give 44 characters plus the NUL.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

// Each Signer has its own random key pair, so one Signer's signatures never verify under another's
// public key. sodium_init must succeed before the key pair is made.
struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }
  // The default id matches the key id used by most entries in these tests.
  TrustedKey trusted(std::string id = "staging-1") const {
    return {std::move(id), base64(public_key.data(), public_key.size())};
  }
  // The message is kSigningContext followed directly by the pointer bytes, with no separator; the
  // small-order test rebuilds the same concatenation by hand.
  std::array<unsigned char, 64> raw_signature(std::string_view pointer) const {
    std::string message = std::string(kSigningContext) + std::string(pointer);
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key.data());
    return signature;
  }
  std::string sign(std::string_view pointer) const {
    auto signature = raw_signature(pointer);
    return base64(signature.data(), signature.size());
  }
};

// sig is plain text, so a test can put in any string, including malformed base64.
struct Entry {
  std::string key_id;
  std::string sig;
};

std::string signature_file(const std::vector<Entry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& entry : entries) list.push_back({{"keyId", entry.key_id}, {"sig", entry.sig}});
  return nlohmann::ordered_json{{"signatures", list}}.dump();
}

// The pointer bytes signed throughout; checks compare these exact bytes, not their parsed JSON.
const std::string kPointer = R"({"schemaVersion": 1, "environment": "staging", "channel": "stable", "sequence": 4})";

// Returns whether the pair verifies, and fails the test if a refusal carries any error other than
// SignatureInvalid.
bool accepted(const std::string& pointer, const std::string& file, const std::vector<TrustedKey>& keys) {
  auto result = verify_signature(pointer, file, keys);
  if (!result) {
    EXPECT_EQ(result.error(), ManifestError(ManifestError::SignatureInvalid));
  }
  return result.ok();
}

TEST(VerifySignature, AcceptsAValidSignatureByTheTrustedKey) {
  Signer signer;
  EXPECT_TRUE(accepted(kPointer, signature_file({{"staging-1", signer.sign(kPointer)}}), {signer.trusted()}));
}

// Up to four entries are looked at, and any of them may hold the valid signature. Five entries are
// refused even when the first is valid. Key ids match case-sensitively, and an entry with an
// unknown id is passed over.
TEST(VerifySignature, OneToFourEntriesAreReadInOrderAndMoreAreRefusedOutright) {
  Signer signer, stranger;
  const Entry good{"staging-1", signer.sign(kPointer)};
  const Entry foreign{"staging-1", stranger.sign(kPointer)};
  const Entry unknown_id{"other-7", signer.sign(kPointer)};
  const Entry other_case{"Staging-1", signer.sign(kPointer)};
  const std::vector<TrustedKey> keys{signer.trusted()};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"no entries", {}, false},
      {"four, the last valid", {foreign, unknown_id, other_case, good}, true},
      {"five, one valid", {good, foreign, foreign, foreign, foreign}, false},
      {"unknown key id then valid", {unknown_id, good}, true},
      {"key id in other letter case only", {other_case}, false},
      {"signed by another key", {foreign}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted(kPointer, signature_file(c.entries), keys), c.accepted) << c.name;
}

// Added white space, reordered keys and a changed sequence all break the signature, even where the
// text parses to the same JSON, so the signed message is the raw bytes. The bare signature then
// shows that the context prefix is part of the message.
TEST(VerifySignature, TheMessageIsTheDownloadedBytesExactly) {
  Signer signer;
  const std::string file = signature_file({{"staging-1", signer.sign(kPointer)}});
  for (const std::string& altered :
       {kPointer + "\n", " " + kPointer,
        std::string(R"({"environment": "staging", "schemaVersion": 1, "channel": "stable", "sequence": 4})"),
        kPointer.substr(0, kPointer.size() - 2) + "5}"}) {
    EXPECT_FALSE(accepted(altered, file, {signer.trusted()})) << altered;
  }
  // Signed without the context, the same bytes are not a pointer signature.
  std::array<unsigned char, 64> bare{};
  crypto_sign_detached(bare.data(), nullptr, reinterpret_cast<const unsigned char*>(kPointer.data()), kPointer.size(),
                       signer.secret_key.data());
  EXPECT_FALSE(
      accepted(kPointer, signature_file({{"staging-1", base64(bare.data(), bare.size())}}), {signer.trusted()}));
}

// A missing sig, a sig of the wrong type, a repeated key inside an entry, a misnamed list and a
// top-level array each fail. Extra keys such as "v" or "alg" are skipped.
TEST(VerifySignature, UnreadableSignatureFilesAreRefused) {
  Signer signer;
  const std::string sig = signer.sign(kPointer);
  const std::vector<std::string> files = {
      "",
      "not json",
      R"({"signatures": {}})",
      R"({"signatures": [{"keyId": "staging-1"}]})",
      R"({"signatures": [{"keyId": "staging-1", "sig": 5}]})",
      R"({"signatures": [{"keyId": "staging-1", "sig": ")" + sig + R"(", "sig": ")" + sig + R"("}]})",
      R"({"signature": [{"keyId": "staging-1", "sig": ")" + sig + R"("}]})",
      R"([{"keyId": "staging-1", "sig": ")" + sig + R"("}])",
  };
  for (const std::string& file : files) EXPECT_FALSE(accepted(kPointer, file, {signer.trusted()})) << file;
  // Unknown keys beside the known ones are fine.
  EXPECT_TRUE(accepted(kPointer,
                       R"({"v": 1, "signatures": [{"keyId": "staging-1", "alg": "x", "sig": ")" + sig + R"("}]})",
                       {signer.trusted()}));
}

// With an empty key list no entry can verify. The Local environment gets no keys from
// trusted_keys, so nothing is accepted there.
TEST(VerifySignature, WithoutTrustedKeysNothingPasses) {
  Signer signer;
  EXPECT_FALSE(accepted(kPointer, signature_file({{"staging-1", signer.sign(kPointer)}}), {}));
  EXPECT_TRUE(trusted_keys(config::Environment::Local, build::settings()).empty());
}

// Only the first trusted key carrying an entry's id is tried. A bad key text, or another key under
// "staging-1", placed before the real key makes the check fail. A key with a different id
// ("prod-1") is skipped.
TEST(VerifySignature, OnlyTheFirstTrustedKeyOfAnIdIsTried) {
  Signer signer;
  const std::string file = signature_file({{"staging-1", signer.sign(kPointer)}});
  EXPECT_FALSE(accepted(kPointer, file, {{"staging-1", "not a key"}, signer.trusted()}));
  EXPECT_FALSE(accepted(kPointer, file, {Signer().trusted(), signer.trusted()}));
  EXPECT_TRUE(accepted(kPointer, file, {Signer().trusted("prod-1"), signer.trusted()}));
}

// The loop appends spaces to the pointer until its signature's base64 holds '+' or '/', since only
// then does the URL-safe form differ. A 64-byte signature always encodes with "==" padding, so
// cutting at the first '=' always changes the text.
TEST(VerifySignature, ASignatureEncodedUrlSafeOrWithoutPaddingFails) {
  Signer signer;
  // Find a pointer whose signature's text holds "+" or "/", so that the URL-safe form differs.
  std::string pointer = kPointer, sig;
  for (int i = 0; sig.find_first_of("+/") == std::string::npos; ++i) {
    pointer = kPointer + std::string(static_cast<std::size_t>(i), ' ');
    sig = signer.sign(pointer);
  }
  std::string url_safe = sig;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string unpadded = sig.substr(0, sig.find('='));
  ASSERT_TRUE(accepted(pointer, signature_file({{"staging-1", sig}}), {signer.trusted()}));
  EXPECT_FALSE(accepted(pointer, signature_file({{"staging-1", url_safe}}), {signer.trusted()}));
  EXPECT_FALSE(accepted(pointer, signature_file({{"staging-1", unpadded}}), {signer.trusted()}));
}

// Signatures that satisfy the plain verification equation but that strict verification refuses.
TEST(VerifySignature, RefusesSmallOrderKeysSmallOrderRAndNonCanonicalS) {
  std::array<unsigned char, 32> identity{};
  identity[0] = 1;  // the neutral point, of order 1

  // A small-order key: R = identity, S = 0 satisfies [S]B = R + [k]A for every message.
  std::array<unsigned char, 64> forged{};
  // R is the encoded neutral point and S is 32 zero bytes; the public key below is that same
  // point.
  forged[0] = 1;
  EXPECT_FALSE(accepted(kPointer, signature_file({{"staging-1", base64(forged.data(), forged.size())}}),
                        {{"staging-1", base64(identity.data(), identity.size())}}));

  // A small-order R made with a real key: S = k·a, so [S]B = [k]A = R + [k]A.
  Signer signer;
  // k is derived as Ed25519 does: SHA-512 over R, the public key and the message, reduced by the
  // group order.
  std::string message = std::string(kSigningContext) + kPointer;
  std::array<unsigned char, 64> hash{};
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, identity.data(), identity.size());
  crypto_hash_sha512_update(&state, signer.public_key.data(), signer.public_key.size());
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_hash_sha512_final(&state, hash.data());
  Bytes k{}, a{}, s{};
  crypto_core_ed25519_scalar_reduce(k.data(), hash.data());
  std::array<unsigned char, 64> wide_a{};
  // The Curve25519 secret derived from an Ed25519 secret key is the clamped Ed25519 secret scalar,
  // so reducing it gives a, with A = [a]B.
  crypto_sign_ed25519_sk_to_curve25519(wide_a.data(), signer.secret_key.data());
  crypto_core_ed25519_scalar_reduce(a.data(), wide_a.data());
  crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
  Bytes left{}, right{};
  // Computes [S]B and [k]A with noclamp so the scalars are used exactly as computed; equality
  // shows that the plain equation holds.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(left.data(), s.data()), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(right.data(), k.data(), signer.public_key.data()), 0);
  ASSERT_EQ(left, right) << "the forgery must satisfy the plain equation";
  // The signature bytes are R (the neutral point) followed by S = k·a.
  std::array<unsigned char, 64> small_r{};
  std::copy(identity.begin(), identity.end(), small_r.begin());
  std::copy(s.begin(), s.end(), small_r.begin() + 32);
  EXPECT_FALSE(
      accepted(kPointer, signature_file({{"staging-1", base64(small_r.data(), small_r.size())}}), {signer.trusted()}));

  // A valid signature with L added to S: the same point, a non-canonical scalar.
  static constexpr Bytes kOrder{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds kOrder to the S half byte by byte, little-endian with carry. A zero final carry means the
  // sum still fits in 32 bytes, so only the canonical-scalar check can reject it.
  auto signature = signer.raw_signature(kPointer);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = signature[32 + i] + kOrder[i] + carry;
    signature[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(accepted(kPointer, signature_file({{"staging-1", base64(signature.data(), signature.size())}}),
                        {signer.trusted()}));
}

// A decode succeeds only for standard-alphabet, padded text with no white space, no leftover bits
// and exactly the requested decoded length; the empty text decodes to zero bytes.
TEST(DecodeBase64Exact, OnlyCanonicalPaddedStandardTextOfTheRightLength) {
  struct Case {
    const char* text;
    std::size_t length;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"AAECAw==", 4, true},    {"AAECAw==", 3, false},  // wrong length
      {"AAECAw", 4, false},                              // padding missing
      {"AAECAx==", 4, false},                            // bits left over in the last character
      {"AAECAw==\n", 4, false},                          // white space
      {" AAECAw==", 4, false},  {"AAEC Aw==", 4, false}, {"+/+/", 3, true}, {"-_-_", 3, false},  // URL-safe alphabet
      {"AAECAw=", 4, false},    {"", 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64_exact(c.text, c.length).has_value(), c.decodes) << c.text;
  EXPECT_EQ(decode_base64_exact("AAECAw==", 4), std::string("\x00\x01\x02\x03", 4));
}

// Prod yields only "prod-1" from pubkey_prod_1, Staging yields only "staging-1" from
// pubkey_staging_1, and Local yields none even when both are set.
TEST(TrustedKeys, EachEnvironmentTrustsItsOwnKeyOnly) {
  build::Settings settings = build::settings();
  settings.pubkey_prod_1 = "PROD";
  settings.pubkey_staging_1 = "STAGING";
  auto prod = trusted_keys(config::Environment::Prod, settings);
  ASSERT_EQ(prod.size(), 1u);
  EXPECT_EQ(prod[0].key_id, "prod-1");
  EXPECT_EQ(prod[0].public_key, "PROD");
  auto staging = trusted_keys(config::Environment::Staging, settings);
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(staging[0].key_id, "staging-1");
  EXPECT_EQ(staging[0].public_key, "STAGING");
  EXPECT_TRUE(trusted_keys(config::Environment::Local, settings).empty());
}

}  // namespace
}  // namespace quillmor::release::pointer
