#pragma once
// The detached signature file of a channel pointer and the check that the pointer's exact bytes
// are signed by a key this build trusts.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "base/error/result.h"
#include "build_settings.h"
#include "release/manifest_error.h"

namespace quillmor::release::pointer {

// Prefixed to the pointer's bytes before signing, so that a signature made for anything else
// with the same key can never pass for a pointer's. Shared with the publisher of the channels.
inline constexpr std::string_view kSigningContext = "quillmor-pointer-v1\n";
static_assert(kSigningContext.size() == 20);

struct TrustedKey {
  std::string key_id;
  std::string public_key;  // 32 bytes in standard base64 with padding, decoded at every check
};

// The keys an environment trusts: "prod-1" in prod, "staging-1" in staging, none in local.
std::vector<TrustedKey> trusted_keys(config::Environment environment, const build::Settings& settings);

// Success when one of the file's 1 to 4 entries is a valid Ed25519 signature of the context
// followed by `pointer`, made with the first trusted key of the entry's id. Strict: small-order
// keys, small-order R and non-canonical S are refused. Otherwise SignatureInvalid.
Result<void, ManifestError> verify_signature(std::string_view pointer, std::string_view signature_file,
                                             std::span<const TrustedKey> keys);

// Standard base64 with padding, in canonical form only (no white space, no URL-safe letters, no
// stray bits in the last character), decoding to exactly `length` bytes; otherwise none.
std::optional<std::string> decode_base64_exact(std::string_view text, std::size_t length);

}  // namespace quillmor::release::pointer
