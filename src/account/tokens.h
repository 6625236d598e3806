#pragma once
// The OAuth token state and the token endpoint's answers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error/result.h"
#include "base/json/strict.h"

namespace quillmor::account {

using Instant = std::chrono::steady_clock::time_point;

struct Tokens {
  // The cached access token and the monotonic instant at which it stops being used.
  std::optional<std::pair<std::string, Instant>> access;
  // The refresh token held in memory.
  std::optional<std::string> refresh;
};

// The body of a successful answer of the token endpoint. All three keys are required, unknown
// keys are ignored, and a repeated key, a wrong type or a token that could not be sent again
// (see is_token_text) makes the answer unreadable.
struct TokenResponse {
  std::string access_token;
  std::uint64_t expires_in = 0;  // seconds
  std::string refresh_token;

  static Result<TokenResponse, json::ReadError> parse(std::string_view body);
};

// The body of a 4xx answer of the token endpoint; "error" becomes the Error code.
struct OAuthError {
  std::string error;

  static Result<OAuthError, json::ReadError> parse(std::string_view body);
};

// Whether `text` has the form OAuth gives tokens (one or more bytes from 0x20 to 0x7E): a token
// with a control character or a byte outside ASCII cannot go into the Authorization header line
// and could split or corrupt the request it is sent in.
bool is_token_text(std::string_view text);

// The instant at which an access token stored at `now` with lifetime `expires_in` stops being
// used: 60 s before the server's lifetime ends, or `now` for a lifetime of 60 s or less. A
// lifetime too long for the clock is capped.
Instant access_expiry(Instant now, std::uint64_t expires_in);

}  // namespace quillmor::account
