#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/base64.h"
#include "base/text/lines.h"

namespace quillmor::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";
constexpr std::size_t kReadPiece = 1 << 16;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64 (a signature file has one text); an empty text is refused.
Result<std::vector<std::uint8_t>, std::string> base64(std::string_view text, std::string_view what) {
  auto bytes = text.empty() ? std::nullopt : text::decode_base64(text);
  if (!bytes) return std::string(what) + " is not valid base64";
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::copy(from, from + N, out.begin());
}

bool verify(const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message, std::size_t length,
            const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text, std::string_view what) {
  if (!sodium_ready()) return std::string("libsodium cannot be initialised");
  return base64(text, what);
}

Result<PublicKey, std::string> read_public_key_setting(std::string_view base64_file) {
  if (!sodium_ready()) return std::string("libsodium cannot be initialised");
  auto file = base64(text::trim_ascii_space(base64_file), "the public key setting");
  if (!file) return std::move(file).error();
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = text::lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::string("the public key is not a minisign public key file");
  }
  auto key_line = base64(lines[1], "the public key line");
  if (!key_line) return std::move(key_line).error();
  if (key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') {
    return std::string("the public key line is not an Ed25519 minisign key");
  }
  PublicKey key;
  copy_into(key.id, key_line->data() + 2);
  copy_into(key.key, key_line->data() + 10);
  return key;
}

Result<Signature, std::string> read_signature(std::string_view text) {
  if (!sodium_ready()) return std::string("libsodium cannot be initialised");
  const auto lines = text::lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::string("the signature is not a minisign signature file");
  }
  auto signature_line = base64(lines[1], "the signature line");
  if (!signature_line) return std::move(signature_line).error();
  if (signature_line->size() != 74 || (*signature_line)[0] != 'E') {
    return std::string("the signature line is not an Ed25519 minisign signature");
  }
  Signature signature;
  if ((*signature_line)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*signature_line)[1] != 'd') {
    return std::string("the signature line names an unknown algorithm");
  }
  copy_into(signature.key_id, signature_line->data() + 2);
  copy_into(signature.signature, signature_line->data() + 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64(lines[3], "the global signature");
  if (!global) return std::move(global).error();
  if (global->size() != 64) return std::string("the global signature is not 64 bytes");
  copy_into(signature.global_signature, global->data());
  return signature;
}

Result<void, std::string> check_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.id) return std::string("the signature was made with another key");
  std::vector<std::uint8_t> message(signature.signature.begin(), signature.signature.end());
  message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verify(signature.global_signature, message.data(), message.size(), key)) {
    return std::string("the trusted comment's signature does not verify");
  }
  return {};
}

Result<SignedVersion, std::string> signed_version(std::string_view trusted_comment) {
  std::optional<std::string_view> found;
  for (std::string_view rest = trusted_comment;;) {
    const auto tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with(kVersionField)) {
      if (found) return std::string("the trusted comment names more than one version");
      found = field.substr(kVersionField.size());
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!found) return std::string("the trusted comment names no version");
  return SignedVersion{std::string(*found)};
}

Result<void, std::string> verify_pieces(const PublicKey& key, const Signature& signature, const PieceReader& read,
                                        std::uint64_t max_plain_size) {
  if (signature.key_id != key.id) return std::string("the signature was made with another key");
  std::vector<char> piece(kReadPiece);
  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    for (;;) {
      auto got = read(piece);
      if (!got) return std::move(got).error();
      if (*got == 0) break;
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                                static_cast<unsigned long long>(*got));
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    if (!verify(signature.signature, digest.data(), digest.size(), key)) {
      return std::string("the signature does not verify");
    }
    return {};
  }
  std::vector<std::uint8_t> whole;
  for (;;) {
    auto got = read(piece);
    if (!got) return std::move(got).error();
    if (*got == 0) break;
    whole.insert(whole.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
    if (whole.size() > max_plain_size) return std::string("the file is too large for a plain Ed25519 signature");
  }
  if (!verify(signature.signature, whole.data(), whole.size(), key))
    return std::string("the signature does not verify");
  return {};
}

}  // namespace quillmor::updater::minisign
