#pragma once
// A minisign signer for tests, on libsodium: a fresh key pair with a random key id, the update
// key setting for it, and signature files over bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmor::testing {

class MinisignSigner {
 public:
  MinisignSigner();

  // The public key file in standard base64: what QUILLMOR_UPDATE_PUBKEY holds.
  std::string key_setting() const;
  // The public key file itself.
  std::string public_key_file() const;

  struct Options {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1765900000\tfile:quillmor-launcher\thashed";
  };
  // The signature file of `data`.
  std::string sign(std::string_view data, const Options& options) const;
  std::string sign_version(std::string_view data, std::string_view version) const;

  // Another key under the same key id.
  MinisignSigner with_other_key() const;
  // The same key under another key id.
  MinisignSigner with_other_id() const;

 private:
  std::array<std::uint8_t, 8> id_{};
  std::array<std::uint8_t, 32> public_{};
  std::array<std::uint8_t, 64> secret_{};
};

std::string base64(std::string_view bytes);

}  // namespace quillmor::testing
