/*
 * Reads a JSON signature file into key-id and signature pairs and checks a channel pointer against
 * them. The check uses libsodium Ed25519 over kSigningContext followed by the pointer's exact
 * bytes. An entry is tried only with the trusted key of the same id, and those keys come from
 * trusted_keys for the current environment. verify_signature calls sodium_init itself before any
 * verification, so callers need no setup of their own.
 */
#include "release/signature.h"

#include <sodium.h>

#include <utility>

#include "base/json/strict.h"
#include "base/text/base64.h"

namespace quillmor::release::pointer {
namespace {

struct SignatureEntry {
  std::string key_id;
  std::string sig;
};

constexpr std::size_t kMaxEntries = 4;

// Gives none unless the document is an object whose "signatures" member is an array of objects,
// each with a string "keyId" and a string "sig". A single malformed entry rejects the whole file
// rather than being skipped.
std::optional<std::vector<SignatureEntry>> read_signature_file(std::string_view bytes) {
  auto document = json::parse(bytes);
  if (!document) return std::nullopt;
  auto file = json::ObjectReader::of(*document);
  if (!file) return std::nullopt;
  auto list = file->member("signatures");
  if (!list || !(*list)->is_array()) return std::nullopt;
  std::vector<SignatureEntry> entries;
  for (const json::Value& item : **list) {
    auto entry = json::ObjectReader::of(item);
    if (!entry) return std::nullopt;
    auto key_id = entry->string("keyId");
    auto sig = entry->string("sig");
    if (!key_id || !sig) return std::nullopt;
    entries.push_back({std::move(key_id).value(), std::move(sig).value()});
  }
  return entries;
}

// Decodes the key to exactly crypto_sign_PUBLICKEYBYTES (32) and the signature to exactly
// crypto_sign_BYTES (64). Bad base64 or a wrong length counts as a failed signature rather than an
// error.
bool verifies(const SignatureEntry& entry, const TrustedKey& key, const std::string& message) {
  auto public_key = decode_base64_exact(key.public_key, crypto_sign_PUBLICKEYBYTES);
  auto signature = decode_base64_exact(entry.sig, crypto_sign_BYTES);
  if (!public_key || !signature) return false;
  // libsodium's verification refuses small-order public keys, a small-order R and an S that is
  // not reduced, which plain RFC 8032 verification would let through.
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(public_key->data())) == 0;
}

}  // namespace

// Local gives an empty list, so verify_signature refuses every pointer there. The return after the
// switch covers an enum value outside the listed cases.
std::vector<TrustedKey> trusted_keys(config::Environment environment, const build::Settings& settings) {
  switch (environment) {
    case config::Environment::Prod: return {{"prod-1", std::string(settings.pubkey_prod_1)}};
    case config::Environment::Staging: return {{"staging-1", std::string(settings.pubkey_staging_1)}};
    case config::Environment::Local: return {};
  }
  return {};
}

std::optional<std::string> decode_base64_exact(std::string_view text, std::size_t length) {
  // Stricter than base64 alone: a key or a signature has exactly its size.
  auto bytes = text::decode_base64(text);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

Result<void, ManifestError> verify_signature(std::string_view pointer, std::string_view signature_file,
                                             std::span<const TrustedKey> keys) {
  const ManifestError refused(ManifestError::SignatureInvalid);
  // sodium_init returns a negative value only on failure and succeeds again on repeated calls, so
  // it can run on every check.
  if (sodium_init() < 0) return refused;
  auto entries = read_signature_file(signature_file);
  // The limit of kMaxEntries is applied before any decoding or verification, which bounds the work
  // to four entries times the number of keys.
  if (!entries || entries->empty() || entries->size() > kMaxEntries) return refused;
  std::string message(kSigningContext);
  message.append(pointer);
  if (keys.empty()) return refused;
  // Entries are tried in file order, and one that verifies is enough. For entries [staging-1 bad,
  // prod-1 good] under the prod keys, the first entry is skipped for lack of a key and the second
  // succeeds.
  for (const SignatureEntry& entry : *entries) {
    for (const TrustedKey& key : keys) {
      if (key.key_id != entry.key_id) continue;
      if (verifies(entry, key, message)) return {};
      break;  // only the first key of that id is tried
    }
  }
  // Every failure, whether parsing, decoding or verification, yields the same SignatureInvalid
  // with no detail.
  return refused;
}

}  // namespace quillmor::release::pointer
