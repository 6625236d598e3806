#include "account/pkce.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <array>

#include "platform/random.h"

namespace quillmor::account {
namespace {

// Wipes the random bytes once they are no longer needed, on every way out.
struct Secret {
  std::array<std::byte, 32> bytes{};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { clear(); }
  void clear() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::string base64url(std::span<const std::byte> bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string challenge_of(const std::string& verifier) {
  std::array<std::byte, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return base64url(digest);
}

}  // namespace

std::optional<Pkce> Pkce::generate() { return generate(platform::random_bytes); }

std::optional<Pkce> Pkce::generate(const RandomSource& random) {
  Secret buffer;
  if (!random(buffer.bytes)) return std::nullopt;
  Pkce pkce;
  pkce.verifier = base64url(buffer.bytes);
  pkce.challenge = challenge_of(pkce.verifier);
  buffer.clear();
  if (!random(buffer.bytes)) return std::nullopt;
  pkce.state = base64url(buffer.bytes);
  return pkce;
}

}  // namespace quillmor::account
