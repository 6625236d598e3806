#pragma once
// The secrets of one browser sign-in: a code verifier that never leaves the launcher until the
// code exchange, the S256 challenge the authorization page sees in its place, and the state
// value the redirect must carry back. Fresh for every sign-in.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quillmor::account {

struct Pkce {
  // Each is 43 characters of the URL-safe base64 alphabet, without padding.
  std::string verifier;
  std::string challenge;
  std::string state;

  // Fills a buffer from the random source; false when it failed.
  using RandomSource = std::function<bool(std::span<std::byte>)>;

  // None when the random source failed. The source is the system's unless a test gives another.
  static std::optional<Pkce> generate();
  static std::optional<Pkce> generate(const RandomSource& random);
};

}  // namespace quillmor::account
