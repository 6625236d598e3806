/*
 * Tests Session's token handling against a local OAuth test server, an in-memory credential store
 * whose reads, writes and removes can be made to fail, and a manual clock, then repeats the
 * restore path against a real Secret Service on a private session bus. Each SessionTest starts
 * with an empty store, so a lookup is signed out until a helper puts a refresh token there.
 * restart() replaces only the Session and keeps the store, server and clock, which is how the
 * tests tell state held in memory from state held in the store. A lookup yields an error with a
 * code, an empty optional for a signed-out user, or the access token.
 */
#include "account/session.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/restore_session.h"
#include "platform/credentials.h"
#include "support/oauth_server.h"
#include "support/secret_service.h"
#include "support/session_support.h"
#include "support/temp_dir.h"

namespace quillmor::account {
namespace {

using namespace std::chrono_literals;
using testing::form_value;
using testing::ManualClock;
using testing::MemoryStore;
using testing::run;
using testing::ScriptedAnswer;

// The exact stderr text expected each time a refreshed refresh token cannot be written; tests
// compare the whole captured stderr with it, so any other output makes them fail.
constexpr std::string_view kMemoryOnlyLine =
    "quillmor: refresh token is kept in memory only: keychain is unavailable\n";

class SessionTest : public ::testing::Test {
 protected:
  // An error carries a code, an empty optional means signed out, and a value is the access token
  // to send.
  Result<std::optional<std::string>> access_token() { return run(runtime, session->access_token()); }
  // The name under which the store keeps the refresh token; the first test shows how it follows
  // from the API URL.
  std::string account() const { return session->keychain_account; }
  std::optional<std::string> stored() const { return store->secret(account()); }
  // As after a restart: a refresh token only in the credential store.
  std::string restorable() {
    // The server issues a refresh token that stays valid until it is spent in a refresh.
    std::string token = server.issue_refresh_token();
    store->put(account(), token);
    return token;
  }
  // Signed in with a cached access token.
  std::string signed_in() {
    // Costs exactly one token request; it throws instead of asserting because it returns a value.
    restorable();
    auto token = access_token();
    if (!token || !*token) throw std::runtime_error("sign-in for the test failed");
    return **token;
  }
  // The launcher quits and starts again: a new Session, the same store and server.
  void restart(std::chrono::milliseconds request_timeout = 3s) {
    // The new Session starts with no tokens in memory, and the shared clock keeps its time across
    // the restart.
    session = testing::make_session(runtime, server.api_url(), store, clock.function(), request_timeout);
  }
  // The access token has run out; the next lookup refreshes.
  void let_access_token_expire() { clock.advance(std::chrono::hours(2)); }
  std::size_t token_requests() const { return server.token_requests().size(); }
  std::optional<std::string> last_refresh_token_sent() const {
    // Reads the refresh_token form field of the most recent token request, or nothing when no
    // request was made.
    auto requests = server.token_requests();
    if (requests.empty()) return std::nullopt;
    return form_value(requests.back().body, "refresh_token");
  }

  async::Runtime runtime;
  testing::OAuthServer server;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ManualClock clock;
  // The default session has a three-second request time limit; restart() can pass a shorter one.
  std::shared_ptr<Session> session =
      testing::make_session(runtime, server.api_url(), store, clock.function(), std::chrono::seconds(3));
};

TEST_F(SessionTest, KeychainAccountIsTheApiUrlWithoutTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.test/v1/quillmor", "refresh-token https://api.example.test/v1/quillmor"},
      {"https://api.example.test/v1/quillmor/", "refresh-token https://api.example.test/v1/quillmor"},
      {"https://api.example.test:8443/v1/quillmor//", "refresh-token https://api.example.test:8443/v1/quillmor"},
  };
  for (const auto& [api_url, expected] : cases) {
    SCOPED_TRACE(api_url);
    // Each case builds its own session only to read its account name.
    EXPECT_EQ(testing::make_session(runtime, api_url, store)->keychain_account, expected);
  }
}

TEST_F(SessionTest, RefreshSendsExactlyGrantClientAndRefreshToken) {
  // The plus, slash, equals and ampersand must each be percent-encoded in the form body so the
  // server receives the raw token.
  store->put(account(), "stored+token/with=&signs");
  (void)access_token();
  auto requests = server.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "grant_type=refresh_token&client_id=launcher&refresh_token=stored%2Btoken%2Fwith%3D%26signs");
  // The refresh travels only in the body, with a client id and no Authorization header.
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST_F(SessionTest, CachedAccessTokenNeedsNoNetworkAndNoKeychain) {
  const std::string token = signed_in();
  // Counts are taken after sign-in and reads then fail, so any keychain access on the cached path
  // would show.
  const int reads = store->reads, writes = store->writes;
  store->fail_reads = true;
  auto again = access_token();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value_or(""), token);
  // The one request is the sign-in's; the cached token costs none.
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(store->reads, reads);
  EXPECT_EQ(store->writes, writes);
}

TEST_F(SessionTest, AccessTokenIsUsedUntilSixtySecondsBeforeItsLifetimeEnds) {
  struct Case {
    std::uint64_t expires_in;
    std::chrono::milliseconds later;
    bool refreshes;
  };
  // Worked example: expires_in 61 puts the expiry at now + 1 s, so 999 ms later the cached token
  // is reused and at 1000 ms a refresh is made; 60 and 0 put the expiry at now, which already
  // counts as expired. The largest value still holds a year later.
  const Case cases[] = {
      {0, 0ms, true},
      {60, 0ms, true},
      {61, 999ms, false},
      {61, 1000ms, true},
      {3600, 3539s, false},
      {3600, 3540s, true},
      {std::numeric_limits<std::uint64_t>::max(), std::chrono::hours(24 * 365), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "expires_in " << c.expires_in << ", " << c.later.count() << " ms later");
    server.set_expires_in(c.expires_in);
    // Expires the previous case's token so that the first lookup refreshes and takes this case's
    // expires_in.
    let_access_token_expire();
    // The first case has no refresh token in memory yet, so it needs one in the store.
    store->put(account(), server.issue_refresh_token());
    auto first = access_token();
    ASSERT_TRUE(first && *first);
    const std::size_t before = token_requests();
    clock.advance(c.later);
    auto second = access_token();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(token_requests() - before, c.refreshes ? 1u : 0u);
    // A refresh yields a new access token; without one the cached token comes back unchanged.
    EXPECT_EQ(**second == **first, !c.refreshes);
  }
}

TEST_F(SessionTest, RefreshTokenInMemoryIsUsedWithoutReadingTheKeychain) {
  signed_in();
  let_access_token_expire();
  // The refresh token held in memory is used, so a failing store does not matter.
  store->fail_reads = true;
  const int reads = store->reads;
  auto token = access_token();
  ASSERT_TRUE(token) << token.error().code();
  EXPECT_TRUE(token->has_value());
  EXPECT_EQ(store->reads, reads);
}

TEST_F(SessionTest, NoRefreshTokenAnywhereIsSignedOutWithoutARequest) {
  auto token = access_token();
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->has_value());
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(SessionTest, UnreadableKeychainIsKeychainUnavailableWithoutARequest) {
  restorable();
  // Unlike an empty store, a store that cannot be read is an error, and no request is made without
  // a token.
  store->fail_reads = true;
  auto token = access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code(), "keychain_unavailable");
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(SessionTest, RefreshedTokensAreCachedKeptInMemoryAndStored) {
  const std::string first = restorable();
  auto token = access_token();
  ASSERT_TRUE(token && *token);
  // The token read from the keychain was spent; the rotated one replaced it in the store.
  EXPECT_FALSE(server.refresh_token_valid(first));
  ASSERT_TRUE(stored());
  EXPECT_NE(*stored(), first);
  EXPECT_TRUE(server.refresh_token_valid(*stored()));
}

TEST_F(SessionTest, RotatedRefreshTokenIsNeverSentAgain) {
  signed_in();
  for (int round = 0; round < 5; ++round) {
    let_access_token_expire();
    auto token = access_token();
    ASSERT_TRUE(token && *token) << "round " << round;
  }
  std::set<std::string> sent;
  for (const auto& request : server.token_requests()) {
    auto refresh = form_value(request.body, "refresh_token");
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(sent.insert(*refresh).second) << "sent twice: " << *refresh;
  }
  // Six distinct tokens: the sign-in plus five rounds, each sending the token the previous answer
  // rotated in.
  EXPECT_EQ(sent.size(), 6u);
  ASSERT_TRUE(stored());
  EXPECT_TRUE(server.refresh_token_valid(*stored()));
}

TEST_F(SessionTest, ConcurrentCallersShareOneRefresh) {
  restorable();
  // Held answers keep the first request open while all six callers enter the lookup.
  server.hold_token_answers();
  constexpr int callers = 6;
  std::vector<std::future<Result<std::optional<std::string>>>> results;
  for (int i = 0; i < callers; ++i) {
    results.push_back(std::async(std::launch::async, [this] { return access_token(); }));
  }
  // Releasing only after the first request arrived means every caller was waiting on that one
  // refresh.
  ASSERT_TRUE(server.wait_for_token_requests(1));
  server.release_token_answers();
  std::set<std::string> tokens;
  for (auto& result : results) {
    auto token = result.get();
    ASSERT_TRUE(token && *token);
    tokens.insert(**token);
  }
  // One request served all six callers with the same access token.
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(SessionTest, InvalidGrantForgetsTheRefreshTokenInMemoryAndInTheKeychain) {
  signed_in();
  let_access_token_expire();
  // Only the next token request gets this answer.
  server.script({ScriptedAnswer::Kind::Answer, 400, "application/json", R"({"error":"invalid_grant"})"});
  auto refused = access_token();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "invalid_grant");
  // invalid_grant also removes the stored item.
  EXPECT_FALSE(stored());
  // Signed out from now on: no token and no request.
  const std::size_t before = token_requests();
  auto after = access_token();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
  EXPECT_EQ(token_requests(), before);
}

TEST_F(SessionTest, InvalidGrantIsReturnedEvenWhenTheKeychainItemCannotBeDeleted) {
  const std::string refused_token = restorable();
  server.script({ScriptedAnswer::Kind::Answer, 400, "application/json", R"({"error":"invalid_grant"})"});
  store->fail_removes = true;
  // A failing remove does not turn the result into a keychain error; the caller still sees
  // invalid_grant.
  auto refused = access_token();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "invalid_grant");
  EXPECT_EQ(stored(), refused_token);  // the stale item stays behind
}

// Every failure of a refresh but "invalid_grant" keeps the refresh token, in memory and in the
// keychain, and the next lookup refreshes with it.
TEST_F(SessionTest, FailedRefreshKeepsTheRefreshTokenAndOnlyReportsACode) {
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    const char* code;
    // Only the answer that never comes waits the limit out, so only its session has a short one.
    std::chrono::milliseconds request_timeout = 3s;
  };
  const auto json = [](unsigned status, const char* body) {
    return ScriptedAnswer{ScriptedAnswer::Kind::Answer, status, "application/json", body};
  };
  const auto html = [](unsigned status) {
    return ScriptedAnswer{ScriptedAnswer::Kind::Answer, status, "text/html",
                          "<html><body><h1>Error</h1></body></html>"};
  };
  const auto redirect = [](unsigned status, std::string location) {
    return ScriptedAnswer{ScriptedAnswer::Kind::Answer, status, "text/html", "", {{"Location", std::move(location)}}};
  };
  // A JSON body with an error member gives that member as the code on 400 and 401; other statuses
  // and bodies give unexpected; a dropped connection, the refused redirect and a timeout give
  // network_error.
  const Case cases[] = {
      {"another OAuth error", json(400, R"({"error":"invalid_client"})"), "invalid_client"},
      {"OAuth error on 401", json(401, R"({"error":"invalid_client"})"), "invalid_client"},
      {"400 with an HTML page", html(400), "unexpected"},
      {"400 without an error member", json(400, R"({"message":"no"})"), "unexpected"},
      {"503", json(503, R"({"error":"temporarily_unavailable"})"), "unexpected"},
      {"500 with an HTML page", html(500), "unexpected"},
      {"200 with an HTML page", html(200), "unexpected"},
      {"200 not JSON", json(200, "access_token=a&expires_in=1"), "unexpected"},
      {"200 with a repeated key",
       json(200, R"({"access_token":"a","expires_in":60,"refresh_token":"r","refresh_token":"s"})"), "unexpected"},
      {"200 with a wrong type", json(200, R"({"access_token":"a","expires_in":"3600","refresh_token":"r"})"),
       "unexpected"},
      {"200 without a refresh token", json(200, R"({"access_token":"a","expires_in":3600})"), "unexpected"},
      {"200 with a header-splitting token",
       json(200, R"({"access_token":"a\r\nX-Evil: 1","expires_in":3600,"refresh_token":"r"})"), "unexpected"},
      {"dropped connection", ScriptedAnswer{ScriptedAnswer::Kind::Drop, 0, "", ""}, "network_error"},
      // To the endpoint itself, which would answer: only the scheme of the Location stops it.
      {"307 to a plain http URL", redirect(307, server.api_url() + "/oauth/token"), "network_error"},
      {"no answer within the request's time limit", ScriptedAnswer{ScriptedAnswer::Kind::Hang, 0, "", ""},
       "network_error", 300ms},
  };
  // Each case runs twice: once with the refresh token read from the store after a restart, once
  // with it held in memory after a sign-in.
  for (bool in_memory : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (in_memory ? ", signed in" : ", after a restart"));
      // A fresh session per case, with that case's time limit, so no token in memory carries over.
      restart(c.request_timeout);
      std::string refresh;
      if (in_memory) {
        signed_in();
        let_access_token_expire();
        // After signing in, the rotated token in memory is also the stored one.
        refresh = *stored();
      } else {
        refresh = restorable();
      }
      // The script touches only the next answer, which is why the follow-up lookup succeeds.
      server.script(c.answer);
      ::testing::internal::CaptureStderr();
      auto failed = access_token();
      const std::string diagnostics = ::testing::internal::GetCapturedStderr();
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().code(), c.code);
      // Failures carry only a code, and neither they nor stderr may contain the refresh token.
      EXPECT_TRUE(failed.error().details().empty());
      EXPECT_EQ(diagnostics.find(refresh), std::string::npos);
      EXPECT_EQ(stored(), refresh);
      // The kept token works on the next lookup.
      auto next = access_token();
      ASSERT_TRUE(next) << next.error().code();
      EXPECT_TRUE(next->has_value());
      EXPECT_EQ(last_refresh_token_sent(), refresh);
    }
  }
}

TEST_F(SessionTest, KeychainWriteFailureKeepsTheSessionInMemoryWithOneLine) {
  restorable();
  // Writes fail, yet the refresh succeeds and its tokens stay in memory.
  store->fail_writes = true;
  ::testing::internal::CaptureStderr();
  auto token = access_token();
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(token) << token.error().code();
  ASSERT_TRUE(token->has_value());
  EXPECT_EQ(diagnostics, kMemoryOnlyLine);
  // The diagnostic line must not contain the access token either.
  EXPECT_EQ(diagnostics.find(**token), std::string::npos);

  // The rotated refresh token lives on in memory; the stale stored one is not read.
  store->fail_reads = true;
  let_access_token_expire();
  ::testing::internal::CaptureStderr();
  auto next = access_token();
  // The second refresh rotates the token again, so its write fails and the line appears again.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kMemoryOnlyLine);
  ASSERT_TRUE(next) << next.error().code();
  EXPECT_TRUE(next->has_value());
}

TEST_F(SessionTest, RejectForgetsOnlyTheRefusedAccessToken) {
  const std::string token = signed_in();
  // Rejecting a token that is not the cached one changes nothing.
  run(runtime, session->reject("some-older-token"));
  EXPECT_EQ(access_token()->value_or(""), token);
  EXPECT_EQ(token_requests(), 1u);

  // Rejecting the cached token drops it, so the next lookup makes the second request.
  run(runtime, session->reject(token));
  auto fresh = access_token();
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_NE(**fresh, token);
  EXPECT_EQ(token_requests(), 2u);
}

TEST_F(SessionTest, StoreWritesTheRefreshTokenEveryTime) {
  // store() takes the handle from lock_tokens(), the same way a refresh writes its answer.
  auto tokens = run(runtime, session->lock_tokens());
  for (int i = 0; i < 2; ++i) {
    // The same refresh token twice: an unchanged value is still written each time.
    run(runtime, session->store(tokens, TokenResponse{"access", 3600, "same-refresh"}));
  }
  EXPECT_EQ(store->writes, 2);
  EXPECT_EQ(stored(), "same-refresh");
  EXPECT_EQ(tokens->refresh, "same-refresh");
  ASSERT_TRUE(tokens->access);
  EXPECT_EQ(tokens->access->first, "access");
  // The access token is used until 3600 - 60 = 3540 s after now.
  EXPECT_EQ(tokens->access->second, clock.now() + 3540s);
}

// The same session against the user's real credential store: a Secret Service on a private bus.
class SessionWithSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus = testing::PrivateSessionBus::get(&why);
    // Without a private bus the tests are skipped, with the reason in why.
    if (!bus) GTEST_SKIP() << why;
  }

  std::shared_ptr<Session> start_launcher(std::chrono::milliseconds store_limit = platform::kCredentialTimeLimit) {
    // The real system credential store, with the given time limit on each store operation.
    return testing::make_session(runtime, server.api_url(), platform::system_credential_store(store_limit));
  }

  testing::PrivateSessionBus* bus = nullptr;
  async::Runtime runtime;
  testing::OAuthServer server;
};

TEST_F(SessionWithSecretService, RestoresAfterARestartWithTheRotatedToken) {
  testing::TempDir home;
  std::string why;
  // A keyring daemon on the private bus, keeping its data in the temporary home.
  auto keyring = testing::KeyringDaemon::start(*bus, home.path(), &why);
  ASSERT_TRUE(keyring) << why;
  // The item uses the session's account name, so it is where a session will look.
  const platform::CredentialItem item{"com.quillmor.launcher", start_launcher()->keychain_account};
  ASSERT_TRUE(platform::system_credential_store()->write(item, server.issue_refresh_token()));

  // Each start is a new Session, as a new process; one refresh per start makes the request count
  // equal the start number, and each start must leave the rotated, still-valid token stored.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(::testing::Message() << "start " << start);
    auto launcher = start_launcher();
    auto restored = run(runtime, app::commands::restore_session(*launcher));
    ASSERT_TRUE(restored) << restored.error().code();
    EXPECT_TRUE(*restored);
    EXPECT_EQ(server.token_requests().size(), static_cast<std::size_t>(start));
    auto kept = platform::system_credential_store()->read(item);
    ASSERT_TRUE(kept && *kept);
    EXPECT_TRUE(server.refresh_token_valid(**kept));
  }
}

TEST_F(SessionWithSecretService, KeepsTheSessionInMemoryWhenNoStoreAnswers) {
  // Precondition: nothing on the bus owns the Secret Service name.
  ASSERT_FALSE(bus->has_owner(testing::kSecretServiceName));
  auto launcher = start_launcher();
  // After a restart nothing can be read: that is an error, not a signed-out user.
  auto restored = run(runtime, app::commands::restore_session(*launcher));
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().code(), "keychain_unavailable");

  // Tokens obtained now (as by a sign-in) stay usable for the life of the process.
  const std::string refresh = server.issue_refresh_token();
  ::testing::internal::CaptureStderr();
  // The session and token go in as parameters, which the coroutine frame holds, not as captures.
  run(runtime, [](Session& s, std::string r) -> async::Task<void> {
    auto tokens = co_await s.lock_tokens();
    // expires_in 0 puts the expiry at now, so the lookup below must refresh with r.
    TokenResponse answer{"access-from-sign-in", 0, std::move(r)};
    co_await s.store(tokens, std::move(answer));
  }(*launcher, refresh));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kMemoryOnlyLine);
  ::testing::internal::CaptureStderr();
  auto token = run(runtime, launcher->access_token());
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(token) << token.error().code();
  EXPECT_TRUE(token->has_value());
  EXPECT_EQ(diagnostics, kMemoryOnlyLine);
  // The refresh used the token from the sign-in, kept only in memory.
  EXPECT_EQ(form_value(server.token_requests().back().body, "refresh_token"), refresh);
}

TEST_F(SessionWithSecretService, StoreThatNeverAnswersIsKeychainUnavailable) {
  std::string why;
  // Owns the Secret Service name but never replies.
  auto silent = testing::SilentSecretService::start(*bus, &why);
  ASSERT_TRUE(silent) << why;
  // A 300 ms store limit makes the unanswered read time out quickly.
  auto launcher = start_launcher(300ms);
  auto restored = run(runtime, app::commands::restore_session(*launcher));
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().code(), "keychain_unavailable");
  // A store that gives no answer leads to no token request.
  EXPECT_TRUE(server.token_requests().empty());
}

}  // namespace
}  // namespace quillmor::account
