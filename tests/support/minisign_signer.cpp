/*
 * Writes minisign key and signature files with libsodium's Ed25519. The constructor makes a key
 * pair and a random 8-byte key id. sign signs either the data or its BLAKE2b hash, then signs that
 * signature together with the trusted comment as the global signature. with_other_key and
 * with_other_id keep one of key or id and replace the other, so a test can build mismatched pairs.
 */
#include "support/minisign_signer.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace quillmor::testing {
namespace {

std::string bytes_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Ed25519 detached signatures are always 64 bytes, so no length is returned.
std::array<std::uint8_t, 64> detached(const std::array<std::uint8_t, 64>& secret, std::string_view message) {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret.data());
  return signature;
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL, and building the string from out.data() stops at
  // it.
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

MinisignSigner::MinisignSigner() {
  // sodium_init returns 1 when already initialised, which passes; only a negative value fails.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(id_.data(), id_.size());
}

std::string MinisignSigner::public_key_file() const {
  // Two bytes "Ed", 8 id bytes and 32 key bytes make 42 bytes, which encode to 56 base64
  // characters.
  const std::string line = base64("Ed" + bytes_of(id_.data(), id_.size()) + bytes_of(public_.data(), public_.size()));
  return "untrusted comment: minisign public key for tests\n" + line + "\n";
}

// The file text, whose key line is already base64, is encoded a second time as a whole.
std::string MinisignSigner::key_setting() const { return base64(public_key_file()); }

std::string MinisignSigner::sign(std::string_view data, const Options& options) const {
  std::string message(data);
  // Prehashed, the signed message is the 64-byte BLAKE2b digest and the algorithm tag below
  // becomes "ED"; otherwise the raw data is signed under "Ed".
  if (options.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    message = bytes_of(digest.data(), digest.size());
  }
  const auto signature = detached(secret_, message);
  const std::string signature_bytes = bytes_of(signature.data(), signature.size());
  // The global signature covers the signature bytes followed by the bare comment text, without its
  // "trusted comment: " prefix, so changing the comment breaks it.
  const auto global = detached(secret_, signature_bytes + options.trusted_comment);
  return "untrusted comment: signature for tests\n" +
         base64(std::string(options.prehashed ? "ED" : "Ed") + bytes_of(id_.data(), id_.size()) + signature_bytes) +
         "\ntrusted comment: " + options.trusted_comment + "\n" + base64(bytes_of(global.data(), global.size())) + "\n";
}

std::string MinisignSigner::sign_version(std::string_view data, std::string_view version) const {
  Options options;
  // With version "1.2.3", the default comment becomes
  // "timestamp:1765900000\tfile:quillmor-launcher\thashed\tversion:1.2.3".
  options.trusted_comment += "\tversion:";
  options.trusted_comment += version;
  return sign(data, options);
}

MinisignSigner MinisignSigner::with_other_key() const {
  // The constructor already made a new key pair and id; only the id is then overwritten.
  MinisignSigner other;
  other.id_ = id_;
  return other;
}

MinisignSigner MinisignSigner::with_other_id() const {
  // The copy keeps both keys, and only the id is drawn anew.
  MinisignSigner other = *this;
  randombytes_buf(other.id_.data(), other.id_.size());
  return other;
}

}  // namespace quillmor::testing
