/*
 * Tests signing in by exchanging an authorization code and signing out with revocation, against a
 * local OAuth test server and an in-memory store. Each test gets a fresh server, store and session
 * from start_afresh, and the helpers run the session's asynchronous calls to completion on the
 * runtime. The tests check the exact token request form, what is stored after the exchange, and
 * that sign-out revokes every refresh token it knows exactly once. They also check how sign-out
 * reports store failures, and that failing or silent revocation endpoints leave its outcome
 * unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/session.h"
#include "support/oauth_server.h"
#include "support/session_support.h"

namespace quillmor::account {
namespace {

using testing::MemoryStore;
using testing::parse_form;
using testing::run;
using testing::ScriptedAnswer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// RFC 7636's example pair.
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// The same URI is given when the code is issued and when it is exchanged.
constexpr std::string_view kRedirectUri = "http://127.0.0.1:49152/callback";

class SessionSignInTest : public ::testing::Test {
 protected:
  // The default verifier is the one paired with the challenge that issue_code registers, so the
  // exchange matches unless a test passes another verifier.
  Result<void> exchange(std::string code, std::string_view with_verifier = kVerifier) {
    return run(runtime, session->exchange_code(std::move(code), std::string(with_verifier), std::string(kRedirectUri)));
  }
  std::string issue_code() { return server->issue_code(std::string(kChallenge), std::string(kRedirectUri)); }
  Result<void> sign_out() { return run(runtime, session->sign_out()); }
  Result<std::optional<std::string>> access_token() { return run(runtime, session->access_token()); }
  // Reads what the store holds under the session's keychain account; empty when nothing is stored.
  std::optional<std::string> stored() const { return store->secret(session->keychain_account); }
  // The refresh tokens the revocation endpoint was asked for, in order.
  std::vector<std::string> revoked() const {
    // Each revocation request must carry exactly two pairs, the token first and then the client
    // id; a form of any other shape fails the test and adds no token.
    std::vector<std::string> tokens;
    for (const auto& request : server->revoke_requests()) {
      Pairs form = parse_form(request.body);
      EXPECT_EQ(form.size(), 2u);
      if (form.size() == 2) {
        EXPECT_EQ(form[0].first, "token");
        EXPECT_EQ(form[1], (std::pair<std::string, std::string>("client_id", "launcher")));
        tokens.push_back(form[0].second);
      }
    }
    return tokens;
  }
  // Signed in through a code exchange; answers the refresh token it got.
  std::string signed_in() {
    // Gives an empty string if the store kept nothing, as when its writes fail.
    EXPECT_TRUE(exchange(issue_code()).ok());
    return stored().value_or("");
  }

  // A new server, store and session: nobody has signed in yet.
  void start_afresh(std::chrono::seconds request_timeout = std::chrono::seconds(3),
                    std::optional<http::Milliseconds> revoke_timeout = {}) {
    // The old session is released before the server and store it was built with are replaced.
    session.reset();
    server = std::make_unique<testing::OAuthServer>();
    store = std::make_shared<MemoryStore>();
    session = testing::make_session(runtime, server->api_url(), store, {}, request_timeout, revoke_timeout);
  }
  void SetUp() override { start_afresh(); }

  // Members are destroyed in reverse order: session first, then store and server, and the runtime
  // last, after everything that ran on it.
  async::Runtime runtime;
  std::unique_ptr<testing::OAuthServer> server;
  std::shared_ptr<MemoryStore> store;
  std::shared_ptr<Session> session;
};

TEST_F(SessionSignInTest, ExchangeSendsTheFivePairsInOrder) {
  const std::string code = issue_code();
  ASSERT_TRUE(exchange(code).ok());
  auto requests = server->token_requests();
  ASSERT_EQ(requests.size(), 1u);
  // Exactly these five pairs, in this order.
  EXPECT_EQ(parse_form(requests[0].body), (Pairs{{"grant_type", "authorization_code"},
                                                 {"client_id", "launcher"},
                                                 {"code", code},
                                                 {"code_verifier", std::string(kVerifier)},
                                                 {"redirect_uri", std::string(kRedirectUri)}}));
}

TEST_F(SessionSignInTest, SuccessfulExchangeSignsIn) {
  ASSERT_TRUE(exchange(issue_code()).ok());
  ASSERT_TRUE(stored().has_value());
  EXPECT_TRUE(server->refresh_token_valid(*stored()));
  // The access token is cached: no further request is needed to use it.
  auto token = access_token();
  ASSERT_TRUE(token && *token);
  // Still one token request: the access token came from the exchange's answer.
  EXPECT_EQ(server->token_requests().size(), 1u);
}

TEST_F(SessionSignInTest, RefusedExchangeStoresNothing) {
  // A verifier that does not match the issued challenge; a write count of zero shows nothing was
  // written even briefly.
  auto refused = exchange(issue_code(), "a-verifier-that-does-not-match-the-challenge-at-all");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), "invalid_grant");
  EXPECT_FALSE(stored().has_value());
  EXPECT_EQ(store->writes, 0);
  auto token = access_token();
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->has_value());
}

TEST_F(SessionSignInTest, ExchangeSucceedsInMemoryWhenTheStoreCannotWrite) {
  // The exchange still succeeds, prints one diagnostic line, and serves the access token from
  // memory.
  store->fail_writes = true;
  ::testing::internal::CaptureStderr();
  auto exchanged = exchange(issue_code());
  std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(exchanged.ok());
  EXPECT_EQ(diagnostics, "quillmor: refresh token is kept in memory only: keychain is unavailable\n");
  auto token = access_token();
  ASSERT_TRUE(token && *token);
}

TEST_F(SessionSignInTest, SignOutRevokesEveryRefreshTokenItKnewOnce) {
  struct Case {
    std::string name;
    bool in_memory;
    std::optional<std::string> in_store;  // "memory": the same token as in memory
  };
  const std::vector<Case> cases = {
      {"same token in memory and store", true, "memory"},
      {"different tokens", true, "stored-elsewhere"},
      {"memory only", true, std::nullopt},
      {"store only", false, "restorable"},
      {"neither", false, std::nullopt},
  };
  // Expected tokens are listed in the order they must be revoked: the one in memory first, then a
  // different one in the store.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    std::vector<std::string> expected;
    if (c.in_memory) expected.push_back(signed_in());
    // Deleting the keychain item leaves the token in memory only.
    if (c.in_memory && !c.in_store) {
      ASSERT_TRUE(run(runtime, session->keychain_delete()).ok());
    }
    // "memory" means the store holds the token already expected, so it is not listed twice.
    if (c.in_store && *c.in_store != "memory") {
      store->put(session->keychain_account, *c.in_store);
      expected.push_back(*c.in_store);
    }

    EXPECT_TRUE(sign_out().ok());
    EXPECT_EQ(revoked(), expected);
    EXPECT_FALSE(stored().has_value());
    // After sign-out, asking for an access token must send no further token request.
    const std::size_t token_requests = server->token_requests().size();
    auto token = access_token();
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->has_value()) << "signed out means no access token either";
    EXPECT_EQ(server->token_requests().size(), token_requests);
  }
}

TEST_F(SessionSignInTest, UnreadableStoreStillClearsDeletesAndRevokesMemory) {
  const std::string token = signed_in();
  // With reads failing, sign-out reports keychain_unavailable, yet it still deletes the item once
  // and revokes the token held in memory.
  store->fail_reads = true;
  const int removes = store->removes;
  auto outcome = sign_out();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "keychain_unavailable");
  EXPECT_EQ(store->removes, removes + 1);
  EXPECT_FALSE(stored().has_value());
  EXPECT_EQ(revoked(), std::vector<std::string>{token});
  store->fail_reads = false;
  auto after = access_token();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

TEST_F(SessionSignInTest, UndeletableItemIsReportedAfterTheRevocations) {
  const std::string token = signed_in();
  store->put(session->keychain_account, "stored-elsewhere");
  // With removes failing, the error comes back only after both tokens were revoked, the one from
  // memory first.
  store->fail_removes = true;
  auto outcome = sign_out();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "keychain_unavailable");
  EXPECT_EQ(revoked(), (std::vector<std::string>{token, "stored-elsewhere"}));
}

TEST_F(SessionSignInTest, RevocationFailuresDoNotChangeTheOutcome) {
  const std::string token = signed_in();
  store->put(session->keychain_account, "stored-elsewhere");
  // The first revocation is answered with 503 and the second connection is dropped; sign-out still
  // succeeds.
  server->script_revocation(ScriptedAnswer{ScriptedAnswer::Kind::Answer, 503, "text/plain", "busy"});
  ScriptedAnswer drop;
  drop.kind = ScriptedAnswer::Kind::Drop;
  server->script_revocation(drop);
  EXPECT_TRUE(sign_out().ok());
  // A connection dropped without an answer may be tried once more by the HTTP client.
  std::vector<std::string> asked = revoked();
  // Removes adjacent repeats left by a retry, so each token counts once.
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{token, "stored-elsewhere"}));
}

// The revocation has a limit of its own, shorter than the session client's: an endpoint that
// never answers delays sign-out by that limit and changes nothing else.
TEST_F(SessionSignInTest, SilentRevocationEndpointIsGivenUpOn) {
  // The client's one-hour limit cannot end the hanging revocation within the test, so a successful
  // sign-out shows that the 300 ms revocation limit applied.
  start_afresh(std::chrono::hours(1), std::chrono::milliseconds(300));
  signed_in();
  ScriptedAnswer hang;
  hang.kind = ScriptedAnswer::Kind::Hang;
  server->script_revocation(hang);
  EXPECT_TRUE(sign_out().ok());
  EXPECT_EQ(revoked().size(), 1u);
}

}  // namespace
}  // namespace quillmor::account
