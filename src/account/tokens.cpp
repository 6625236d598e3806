/*
 * Parses the token endpoint's success and error bodies with strict JSON object readers, and turns
 * a server lifetime into a monotonic expiry instant. A success body is read member by member in
 * the order access_token, expires_in, refresh_token, and stops at the first failure, returning
 * that member's read error. Both token members pass through the printable-ASCII check before they
 * are accepted.
 */
#include "account/tokens.h"

#include <algorithm>

namespace quillmor::account {
namespace {

// Ten years: longer than any process lives, and far from the end of the monotonic clock's range
// however long the machine has been up.
constexpr std::uint64_t kLongestLifetimeSeconds = 10ull * 366 * 24 * 60 * 60;

Result<std::string, json::ReadError> token_member(const json::ObjectReader& reader, std::string_view key) {
  auto text = reader.string(key);
  if (!text) return text;
  // error_at ties "not a token" to the key, so the read error names the offending member.
  if (!is_token_text(*text)) return reader.error_at(key, json::ReadError{"not a token"});
  return text;
}

}  // namespace

bool is_token_text(std::string_view text) {
  // Tab (0x09) and DEL (0x7F) fall outside the range and are refused, as is an empty string.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

Result<TokenResponse, json::ReadError> TokenResponse::parse(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return document.error();
  auto reader = json::ObjectReader::of(*document, "token response");
  if (!reader) return reader.error();
  auto access = token_member(*reader, "access_token");
  if (!access) return access.error();
  auto expires_in = reader->u64("expires_in");
  if (!expires_in) return expires_in.error();
  auto refresh = token_member(*reader, "refresh_token");
  if (!refresh) return refresh.error();
  return TokenResponse{std::move(*access), *expires_in, std::move(*refresh)};
}

Result<OAuthError, json::ReadError> OAuthError::parse(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return document.error();
  auto reader = json::ObjectReader::of(*document, "OAuth error");
  if (!reader) return reader.error();
  auto error = reader->string("error");
  if (!error) return error.error();
  return OAuthError{std::move(*error)};
}

Instant access_expiry(Instant now, std::uint64_t expires_in) {
  // Also guards the unsigned subtraction below from wrapping. A value of exactly 60 yields a
  // lifetime of 0, which also gives `now`.
  if (expires_in < 60) return now;
  // For example, expires_in 3600 gives 3540 s, so the expiry is now + 3540 s. A huge value is cut
  // to ten years before the signed cast, which keeps the addition within the clock's range.
  const std::uint64_t lifetime = std::min(expires_in - 60, kLongestLifetimeSeconds);
  return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(lifetime));
}

}  // namespace quillmor::account
