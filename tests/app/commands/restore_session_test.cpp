#include "app/commands/restore_session.h"

#include <gtest/gtest.h>

#include "support/oauth_server.h"
#include "support/session_support.h"

namespace quillmor::app::commands {
namespace {

using testing::run;
using testing::ScriptedAnswer;

class RestoreSession : public ::testing::Test {
 protected:
  Result<bool> restore() { return run(runtime, restore_session(*session)); }
  std::optional<std::string> stored() const { return store->secret(session->keychain_account); }

  async::Runtime runtime;
  testing::OAuthServer server;
  std::shared_ptr<testing::MemoryStore> store = std::make_shared<testing::MemoryStore>();
  std::shared_ptr<account::Session> session =
      testing::make_session(runtime, server.api_url(), store, {}, std::chrono::seconds(3));
};

TEST_F(RestoreSession, StoredTokenGivesTrueAfterOneRefresh) {
  store->put(session->keychain_account, server.issue_refresh_token());
  auto restored = restore();
  ASSERT_TRUE(restored) << restored.error().code();
  EXPECT_TRUE(*restored);
  EXPECT_EQ(server.token_requests().size(), 1u);
  // Already signed in: the cached token answers without another refresh.
  EXPECT_TRUE(restore().value());
  EXPECT_EQ(server.token_requests().size(), 1u);
}

TEST_F(RestoreSession, NoStoredTokenGivesFalseWithoutARequest) {
  auto restored = restore();
  ASSERT_TRUE(restored) << restored.error().code();
  EXPECT_FALSE(*restored);
  EXPECT_TRUE(server.token_requests().empty());
}

TEST_F(RestoreSession, RefusedStoredTokenIsPassedOnAsInvalidGrant) {
  store->put(session->keychain_account, "refresh-revoked-meanwhile");
  auto restored = restore();
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().code(), "invalid_grant");
  EXPECT_FALSE(stored());
  EXPECT_FALSE(restore().value());  // signed out now
}

TEST_F(RestoreSession, FailuresKeepTheStoredToken) {
  const std::pair<ScriptedAnswer, const char*> cases[] = {
      {ScriptedAnswer{ScriptedAnswer::Kind::Drop, 0, "", ""}, "network_error"},
      {ScriptedAnswer{ScriptedAnswer::Kind::Answer, 502, "text/html", "<html>Bad Gateway</html>"}, "unexpected"},
  };
  const std::string token = server.issue_refresh_token();
  store->put(session->keychain_account, token);
  for (const auto& [answer, code] : cases) {
    SCOPED_TRACE(code);
    server.script(answer);
    auto restored = restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().code(), code);
    EXPECT_EQ(stored(), token);
  }
  store->fail_reads = true;
  auto unreadable = restore();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code(), "keychain_unavailable");
  store->fail_reads = false;
  EXPECT_TRUE(restore().value());
}

}  // namespace
}  // namespace quillmor::app::commands
