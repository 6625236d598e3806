/*
 * Tests the strict parsing of token endpoint answers and of OAuth error bodies, the character rule
 * for token text, and when a cached access token stops being used.
 */
#include "account/tokens.h"

#include <limits>

#include <gtest/gtest.h>

namespace quillmor::account {
namespace {

using namespace std::chrono_literals;

TEST(TokenResponse, ReadsTheThreeMembersAndIgnoresOthers) {
  // Other members, even null ones, are ignored; punctuation and a space pass as token text.
  auto answer = TokenResponse::parse(
      R"({"token_type":"Bearer","access_token":"a.b-c_d~e+f/g=","expires_in":3600,"refresh_token":"r 1","scope":null})");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->access_token, "a.b-c_d~e+f/g=");
  EXPECT_EQ(answer->expires_in, 3600u);
  EXPECT_EQ(answer->refresh_token, "r 1");

  // The largest unsigned 64-bit value is accepted as expires_in.
  auto largest = TokenResponse::parse(R"({"access_token":"a","expires_in":18446744073709551615,"refresh_token":"r"})");
  ASSERT_TRUE(largest) << largest.error().message;
  EXPECT_EQ(largest->expires_in, std::numeric_limits<std::uint64_t>::max());
}

TEST(TokenResponse, RefusesAnswersThatAreNotExactlyOne) {
  // Each body must be refused; 18446744073709551616 is one past the unsigned 64-bit maximum, 1e3
  // is refused despite its whole value, and the umlaut is refused though it is valid UTF-8.
  const char* const bodies[] = {
      // not JSON, or not one object
      "",
      "not json",
      "<html><body>502 Bad Gateway</body></html>",
      "[]",
      R"("access_token")",
      R"({"access_token":"a","expires_in":1,"refresh_token":"r"} trailing)",
      // a repeated key, even with the same value
      R"({"access_token":"a","access_token":"a","expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"a","expires_in":1,"expires_in":2,"refresh_token":"r"})",
      // missing members
      R"({"expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"a","refresh_token":"r"})",
      R"({"access_token":"a","expires_in":1})",
      // wrong types
      R"({"access_token":5,"expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"a","expires_in":"3600","refresh_token":"r"})",
      R"({"access_token":"a","expires_in":-1,"refresh_token":"r"})",
      R"({"access_token":"a","expires_in":1.5,"refresh_token":"r"})",
      R"({"access_token":"a","expires_in":1e3,"refresh_token":"r"})",
      R"({"access_token":"a","expires_in":18446744073709551616,"refresh_token":"r"})",
      R"({"access_token":"a","expires_in":1,"refresh_token":null})",
      R"({"access_token":["a"],"expires_in":1,"refresh_token":"r"})",
      // tokens that cannot be sent in a header line again
      R"({"access_token":"","expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"a\r\nX-Injected: 1","expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"a\u0000b","expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"a\tb","expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"a\u007fb","expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"t\u00f6ken","expires_in":1,"refresh_token":"r"})",
      R"({"access_token":"a","expires_in":1,"refresh_token":"r\n"})",
      R"({"access_token":"a","expires_in":1,"refresh_token":""})",
      // invalid UTF-8
      "{\"access_token\":\"a\xff\",\"expires_in\":1,\"refresh_token\":\"r\"}",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    // Only refusal is checked, not its message.
    EXPECT_FALSE(TokenResponse::parse(body));
  }
}

TEST(OAuthError, ReadsTheErrorValueStrictly) {
  auto refusal = OAuthError::parse(R"({"error":"invalid_grant","error_description":"expired"})");
  ASSERT_TRUE(refusal) << refusal.error().message;
  EXPECT_EQ(refusal->error, "invalid_grant");

  // Refused: an empty or HTML body, a missing error member, a non-string error, a repeated error
  // key and a top-level array.
  for (const char* body : {"", "<html>400 Bad Request</html>", "{}", R"({"error":5})", R"({"error":null})",
                           R"({"error":"a","error":"b"})", R"(["invalid_grant"])"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(OAuthError::parse(body));
  }
}

TEST(TokenText, IsOneOrMoreVisibleAsciiCharactersOrSpaces) {
  EXPECT_TRUE(is_token_text("a"));
  EXPECT_TRUE(is_token_text(" !~"));
  EXPECT_TRUE(is_token_text("eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiIxIn0.c2ln"));
  EXPECT_FALSE(is_token_text(""));
  // Every byte value is placed between two letters; only 0x20 to 0x7E pass, so tab, DEL and every
  // byte from 0x80 fail.
  for (int byte = 0; byte < 256; ++byte) {
    const bool allowed = byte >= 0x20 && byte <= 0x7E;
    EXPECT_EQ(is_token_text(std::string("a") + static_cast<char>(byte) + "b"), allowed) << "byte " << byte;
  }
}

TEST(AccessExpiry, EndsSixtySecondsEarlyAndNeverOverflows) {
  const Instant now = Instant(std::chrono::hours(24 * 400));
  struct Case {
    std::uint64_t expires_in;
    std::chrono::seconds lifetime;
  };
  // Worked example: the expiry is now plus expires_in - 60 when that is positive and now
  // otherwise, so 61 gives 1 s and 3600 gives 3540 s.
  const Case cases[] = {{0, 0s}, {1, 0s}, {59, 0s}, {60, 0s}, {61, 1s}, {3600, 3540s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    EXPECT_EQ(access_expiry(now, c.expires_in), now + c.lifetime);
  }
  // Lifetimes beyond the clock's range are capped at many years, later than any process lives.
  for (std::uint64_t huge :
       {std::uint64_t{1} << 40, std::uint64_t{9'223'372'036'854'775'807}, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(huge);
    const Instant expiry = access_expiry(now, huge);
    EXPECT_GT(expiry, now + std::chrono::hours(24 * 365 * 5));
    EXPECT_LT(expiry, Instant::max());
  }
}

}  // namespace
}  // namespace quillmor::account
