#include "account/bearer.h"

#include <future>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/oauth_server.h"
#include "support/session_support.h"

namespace quillmor::account {
namespace {

using namespace std::chrono_literals;
using testing::form_value;
using testing::run;
using testing::ScriptedAnswer;

struct Sent {
  unsigned status = 0;
  std::string body;
};

class AuthorizedSend : public ::testing::Test {
 protected:
  // GET "/me" through the authorized send; the status and body, or the Error's code.
  Result<Sent> get_me() { return run(runtime, get_me(*session, server.api_url() + "/me")); }

  static async::Task<Result<Sent>> get_me(account::Session& session, std::string url) {
    auto build = [url](const std::optional<std::string>& token) {
      http::Request request;
      request.url = url;
      add_bearer(request, token);
      return request;
    };
    auto response = co_await send_authorized(session, build);
    if (!response) co_return std::move(response).error();
    auto body = co_await response->body.read_all();
    if (!body) co_return to_error(body.error());
    co_return Sent{response->head.status, std::move(*body)};
  }

  std::string signed_in() {
    store->put(session->keychain_account, server.issue_refresh_token());
    auto token = run(runtime, session->access_token());
    if (!token || !*token) throw std::runtime_error("sign-in for the test failed");
    return **token;
  }

  std::vector<std::optional<std::string>> authorizations() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& request : server.resource_requests()) out.push_back(request.header("Authorization"));
    return out;
  }

  async::Runtime runtime;
  testing::OAuthServer server;
  std::shared_ptr<testing::MemoryStore> store = std::make_shared<testing::MemoryStore>();
  std::shared_ptr<account::Session> session = testing::make_session(runtime, server.api_url(), store);
};

TEST_F(AuthorizedSend, SignedOutSendsOnceWithoutAuthorizationAndReturnsThe401) {
  auto sent = get_me();
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(sent->status, 401u);
  EXPECT_EQ(authorizations(), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(server.token_requests().empty());
}

TEST_F(AuthorizedSend, CachedTokenIsSentAsBearerWithoutTheTokenEndpoint) {
  const std::string token = signed_in();
  auto sent = get_me();
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(sent->status, 200u);
  EXPECT_EQ(authorizations(), (std::vector<std::optional<std::string>>{"Bearer " + token}));
  EXPECT_EQ(server.token_requests().size(), 1u);  // the sign-in's own
}

TEST_F(AuthorizedSend, RefusedTokenIsReplacedAndTheRequestSentOnceMore) {
  const std::string old_token = signed_in();
  server.expire_access_tokens();
  auto sent = get_me();
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(sent->status, 200u);
  auto seen = authorizations();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Bearer " + old_token);
  ASSERT_TRUE(seen[1]);
  EXPECT_NE(*seen[1], *seen[0]);
  EXPECT_EQ(server.token_requests().size(), 2u);
}

TEST_F(AuthorizedSend, RefusedRefreshAfter401ReturnsThe401AndSignsOut) {
  signed_in();
  server.expire_access_tokens();
  server.script({ScriptedAnswer::Kind::Answer, 400, "application/json", R"({"error":"invalid_grant"})"});
  auto sent = get_me();
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(sent->status, 401u);
  EXPECT_EQ(server.resource_requests().size(), 1u);
  EXPECT_FALSE(store->secret(session->keychain_account));
  auto token = run(runtime, bearer(*session));
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->has_value());
}

TEST_F(AuthorizedSend, SecondRefusalIsReturnedWithoutAThirdRequest) {
  signed_in();
  server.refuse_resource_requests(2);
  auto sent = get_me();
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(sent->status, 401u);
  EXPECT_EQ(server.resource_requests().size(), 2u);
}

TEST_F(AuthorizedSend, SameTokenAgainIsNotResent) {
  const std::string token = signed_in();
  server.refuse_resource_requests(1);
  // The refresh after the 401 hands out the very token that was refused.
  server.script({ScriptedAnswer::Kind::Answer, 200, "application/json",
                 R"({"access_token":")" + token + R"(","expires_in":3600,"refresh_token":"refresh-next"})"});
  auto sent = get_me();
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(sent->status, 401u);
  EXPECT_EQ(server.resource_requests().size(), 1u);
}

TEST_F(AuthorizedSend, FailedLookupsEndTheCallWithTheirError) {
  // Before the first request: nothing is sent.
  store->put(session->keychain_account, server.issue_refresh_token());
  store->fail_reads = true;
  auto unreadable = get_me();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code(), "keychain_unavailable");
  EXPECT_TRUE(server.resource_requests().empty());
  store->fail_reads = false;

  // After a 401: the refresh fails to complete.
  signed_in();
  server.expire_access_tokens();
  server.script({ScriptedAnswer::Kind::Drop, 0, "", ""});
  auto dropped = get_me();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code(), "network_error");
  EXPECT_EQ(server.resource_requests().size(), 1u);
}

TEST_F(AuthorizedSend, RequestThatCannotBeSentIsNetworkError) {
  signed_in();
  auto sent = run(runtime, get_me(*session, "http://127.0.0.1:1/v1/quillmor/me"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "network_error");
}

TEST_F(AuthorizedSend, ConcurrentRefusalsShareOneRefreshAndResendWithTheNewToken) {
  const std::string old_token = signed_in();
  server.expire_access_tokens();
  server.hold_token_answers();
  std::vector<std::future<Result<Sent>>> results;
  for (int i = 0; i < 2; ++i) results.push_back(std::async(std::launch::async, [this] { return get_me(); }));
  ASSERT_TRUE(server.wait_for_token_requests(2));  // the sign-in's and the one refresh
  server.release_token_answers();
  for (auto& result : results) {
    auto sent = result.get();
    ASSERT_TRUE(sent) << sent.error().code();
    EXPECT_EQ(sent->status, 200u);
  }
  EXPECT_EQ(server.token_requests().size(), 2u);
  std::multiset<std::string> resent;
  for (const auto& seen : authorizations()) {
    if (seen && *seen != "Bearer " + old_token) resent.insert(*seen);
  }
  EXPECT_EQ(resent.size(), 2u);
  EXPECT_EQ(resent.count(*resent.begin()), 2u);  // both with the one new token
}

TEST_F(AuthorizedSend, BearerTreatsARefusedRefreshTokenAsSignedOut) {
  store->put(session->keychain_account, "refresh-unknown-to-the-server");
  auto token = run(runtime, bearer(*session));
  ASSERT_TRUE(token) << token.error().code();
  EXPECT_FALSE(token->has_value());
  EXPECT_FALSE(store->secret(session->keychain_account));

  store->put(session->keychain_account, server.issue_refresh_token());
  server.script({ScriptedAnswer::Kind::Answer, 503, "text/html", "<html>busy</html>"});
  auto failed = run(runtime, bearer(*session));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "unexpected");
}

TEST(AddBearer, AddsTheHeaderOnlyWithAToken) {
  http::Request with;
  add_bearer(with, std::string("abc"));
  EXPECT_EQ(with.headers, (http::Headers{{"Authorization", "Bearer abc"}}));
  http::Request without;
  add_bearer(without, std::nullopt);
  EXPECT_TRUE(without.headers.empty());
}

}  // namespace
}  // namespace quillmor::account
