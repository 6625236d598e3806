#include "account/pkce.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <array>

#include "base/text/base64.h"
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

std::string challenge_of(const std::string& verifier) {
  std::array<std::byte, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return text::base64url(digest);
}

}  // namespace

std::optional<Pkce> Pkce::generate() { return generate(platform::random_bytes); }

std::optional<Pkce> Pkce::generate(const RandomSource& random) {
  Secret buffer;
  if (!random(buffer.bytes)) return std::nullopt;
  Pkce pkce;
  pkce.verifier = text::base64url(buffer.bytes);
  pkce.challenge = challenge_of(pkce.verifier);
  buffer.clear();
  if (!random(buffer.bytes)) return std::nullopt;
  pkce.state = text::base64url(buffer.bytes);
  return pkce;
}

}  // namespace quillmor::account
