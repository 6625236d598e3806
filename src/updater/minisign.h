#pragma once
// minisign public keys and signatures, checked with libsodium. A signature file holds the
// signature over the bundle (plain Ed25519 "Ed", or "ED" over the bundle's BLAKE2b-512), a
// trusted comment, and a global signature over the first signature followed by the trusted
// comment, so that the comment cannot be changed without the key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/result.h"

namespace quillmor::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is the BLAKE2b-512 of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: ", without its line end
  std::array<std::uint8_t, 64> global_signature{};
};

// The bytes of standard base64 with padding (every character of `text` must belong to it).
Result<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text, std::string_view what);

// A public key file ("untrusted comment: ..." line, then the key line) as the update key setting
// holds it: the whole file in standard base64 with padding. White space around the text is
// ignored.
Result<PublicKey, std::string> read_public_key_setting(std::string_view base64_file);

// The text of a signature file: four lines (an untrusted comment, the signature, the trusted
// comment, the global signature); the last line end is optional.
Result<Signature, std::string> read_signature(std::string_view text);

// The key id matches and the global signature covers the signature and the trusted comment.
Result<void, std::string> check_trusted_comment(const PublicKey& key, const Signature& signature);

struct SignedVersion {
  std::string text;
};

// The value of the one "version:" field of a trusted comment (fields are separated by tabs), or
// an error when there is none or more than one.
Result<SignedVersion, std::string> signed_version(std::string_view trusted_comment);

// Reads the next piece of the signed bytes into `buffer`: the number of bytes read, 0 at the end,
// or why nothing more can be read.
using PieceReader = std::function<Result<std::size_t, std::string>(std::span<char> buffer)>;

// The bytes that `read` gives, up to its end, verify against the signature. A plain "Ed"
// signature needs all of them in memory, so more than `max_plain_size` bytes are refused for
// it; "ED" takes them piece by piece.
Result<void, std::string> verify_pieces(const PublicKey& key, const Signature& signature, const PieceReader& read,
                                        std::uint64_t max_plain_size);

}  // namespace quillmor::updater::minisign
