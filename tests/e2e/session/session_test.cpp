// The session against the local services' web API and site: a sign-in through the site's consent
// page and the code exchange, refreshes with rotating refresh tokens, "/me" through the
// authorized send, and restarts with the user's credential store (a private Secret Service).
//
// The services are shared with every other end-to-end test, so nothing here changes their
// settings or adds a fault that another test's requests could meet: the one fault is tied to
// this test's own access token, and requests are told apart by the fingerprints of this test's
// own tokens.

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/bearer.h"
#include "account/session.h"
#include "app/commands/restore_session.h"
#include "base/config/config.h"
#include "base/url/url.h"
#include "build_settings.h"
#include "platform/credentials.h"
#include "platform/identity.h"
#include "support/local_services.h"
#include "support/secret_service.h"
#include "support/session_support.h"
#include "support/temp_dir.h"

namespace quillmor::account {
namespace {

using namespace std::chrono_literals;
using testing::fingerprint;
using testing::LocalServices;
using testing::ManualClock;
using testing::MemoryStore;
using testing::run;

constexpr std::string_view kMemoryOnlyLine =
    "quillmor: refresh token is kept in memory only: keychain is unavailable\n";

class SessionAgainstLocalServices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = LocalServices::find();
    ASSERT_TRUE(found) << found.error();
    services_ = std::move(*found);
    plain_ = testing::services_client(runtime);
  }

  std::shared_ptr<Session> start_launcher(std::shared_ptr<platform::CredentialStore> store,
                                          std::function<Instant()> clock = {}) {
    Session::Options options;
    options.credentials = std::move(store);
    options.clock = std::move(clock);
    auto session = Session::create(runtime.executor(), config::Config::load(),
                                   "Quillmor-Launcher/" + std::string(build::settings().version) + " (" +
                                       std::string(platform::identity().os) + "; " +
                                       std::string(platform::identity().arch) + ")",
                                   std::move(options));
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
  }

  void sign_in(Session& session) { testing::sign_in_on_site(runtime, *plain_, session); }

  nlohmann::json admin(std::string method, std::string path, std::optional<nlohmann::json> body = {}) {
    return services_->admin(runtime, *plain_, std::move(method), std::move(path), std::move(body));
  }

  // This sign-in's refresh tokens by state, found through the family of `refresh_token`.
  std::multiset<std::string> family_states(const std::string& refresh_token) {
    auto tokens = admin("GET", "/internal/tokens");
    std::optional<nlohmann::json> family;
    for (const auto& entry : tokens["refresh"]) {
      if (entry["fp"] == fingerprint(refresh_token)) family = entry["family"];
    }
    std::multiset<std::string> states;
    if (!family) return states;
    for (const auto& entry : tokens["refresh"]) {
      if (entry["family"] == *family) states.insert(entry["state"].get<std::string>());
    }
    return states;
  }

  // The request log's entries for `path` sent with `access_token`, waiting (generously) until
  // at least `count` are there.
  std::vector<nlohmann::json> logged_with(const std::string& path, const std::string& access_token, std::size_t count) {
    const std::string authorization = "Bearer " + fingerprint(access_token);
    std::vector<nlohmann::json> found;
    (void)services_->await_log([&](const std::vector<nlohmann::json>& log) {
      found.clear();
      for (const auto& entry : log) {
        if (entry.value("path", "") != path) continue;
        if (entry["headers"].value("authorization", "") == authorization) found.push_back(entry);
      }
      return found.size() >= count;
    });
    return found;
  }

  static async::Task<Result<unsigned>> get_me(Session& session) {
    const std::string url = config::join_path(session.config.api_url, "/me")->href();
    auto build = [url](const std::optional<std::string>& token) {
      http::Request request;
      request.url = url;
      account::add_bearer(request, token);
      return request;
    };
    auto response = co_await account::send_authorized(session, build);
    if (!response) co_return std::move(response).error();
    auto body = co_await response->body.read_all();
    if (!body) co_return to_error(body.error());
    co_return response->head.status;
  }

  async::Runtime runtime;
  std::optional<LocalServices> services_;
  std::shared_ptr<http::Client> plain_;
};

TEST_F(SessionAgainstLocalServices, SignedInUserIsRestoredAfterRestartsFromTheSecretService) {
  std::string why;
  auto* bus = testing::PrivateSessionBus::get(&why);
  if (!bus) GTEST_SKIP() << why;
  testing::TempDir home;
  auto keyring = testing::KeyringDaemon::start(*bus, home.path(), &why);
  ASSERT_TRUE(keyring) << why;

  {
    auto launcher = start_launcher(platform::system_credential_store());
    sign_in(*launcher);
    auto status = run(runtime, get_me(*launcher));
    ASSERT_TRUE(status) << status.error().code();
    EXPECT_EQ(*status, 200u);
  }
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(::testing::Message() << "restart " << start + 1);
    auto launcher = start_launcher(platform::system_credential_store());
    auto restored = run(runtime, app::commands::restore_session(*launcher));
    ASSERT_TRUE(restored) << restored.error().code();
    EXPECT_TRUE(*restored);
    auto status = run(runtime, get_me(*launcher));
    ASSERT_TRUE(status) << status.error().code();
    EXPECT_EQ(*status, 200u);
  }
  // The exchange's refresh token and the first restart's are spent; none was ever sent twice.
  auto stored = platform::system_credential_store()->read(
      {"com.quillmor.launcher", start_launcher(std::make_shared<MemoryStore>())->keychain_account});
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(family_states(**stored), (std::multiset<std::string>{"active", "used", "used"}));
}

TEST_F(SessionAgainstLocalServices, ConcurrentCallersShareOneRefreshAndNoRefreshTokenIsReused) {
  auto store = std::make_shared<MemoryStore>();
  ManualClock clock;
  auto launcher = start_launcher(store, clock.function());
  sign_in(*launcher);
  constexpr int rounds = 4, callers = 5;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    clock.advance(2h);  // the cached access token has run out
    std::vector<std::future<Result<std::optional<std::string>>>> lookups;
    for (int i = 0; i < callers; ++i) {
      lookups.push_back(std::async(std::launch::async, [&] { return run(runtime, account::bearer(*launcher)); }));
    }
    std::set<std::string> tokens;
    for (auto& lookup : lookups) {
      auto token = lookup.get();
      ASSERT_TRUE(token) << token.error().code();
      ASSERT_TRUE(token->has_value());
      tokens.insert(**token);
    }
    EXPECT_EQ(tokens.size(), 1u);
  }
  // One refresh per round; a second refresh with the same token would have revoked them all.
  auto stored = store->secret(launcher->keychain_account);
  ASSERT_TRUE(stored);
  std::multiset<std::string> expected{"active"};
  for (int round = 0; round < rounds; ++round) expected.insert("used");
  EXPECT_EQ(family_states(*stored), expected);
}

TEST_F(SessionAgainstLocalServices, RefusedAccessTokenLeadsToOneResendWithANewToken) {
  auto launcher = start_launcher(std::make_shared<MemoryStore>());
  sign_in(*launcher);
  auto first = run(runtime, account::bearer(*launcher));
  ASSERT_TRUE(first && *first);
  const std::string refused = **first;
  auto rule = admin("POST", "/internal/faults",
                    nlohmann::json{{"service", "api"},
                                   {"path", "/v1/quillmor/me"},
                                   {"fault", "unauthorized"},
                                   {"token", refused},
                                   {"times", 1}});
  auto status = run(runtime, get_me(*launcher));
  for (const auto& id : rule["ids"]) {
    try {
      admin("DELETE", "/internal/faults/" + std::to_string(id.get<int>()));
    } catch (const std::exception&) {
      // Already used up.
    }
  }
  ASSERT_TRUE(status) << status.error().code();
  EXPECT_EQ(*status, 200u);

  auto second = run(runtime, account::bearer(*launcher));
  ASSERT_TRUE(second && *second);
  EXPECT_NE(**second, refused);
  auto with_refused = logged_with("/v1/quillmor/me", refused, 1);
  ASSERT_EQ(with_refused.size(), 1u);
  EXPECT_EQ(with_refused[0].value("status", 0), 401);
  auto with_new = logged_with("/v1/quillmor/me", **second, 1);
  ASSERT_EQ(with_new.size(), 1u);
  EXPECT_EQ(with_new[0].value("status", 0), 200);
}

TEST_F(SessionAgainstLocalServices, SessionLastsInMemoryWhenNoStoreAnswers) {
  std::string why;
  auto* bus = testing::PrivateSessionBus::get(&why);
  if (!bus) GTEST_SKIP() << why;
  ASSERT_FALSE(bus->has_owner(testing::kSecretServiceName));
  ManualClock clock;
  auto launcher = start_launcher(platform::system_credential_store(), clock.function());

  ::testing::internal::CaptureStderr();
  sign_in(*launcher);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kMemoryOnlyLine);
  auto status = run(runtime, get_me(*launcher));
  ASSERT_TRUE(status) << status.error().code();
  EXPECT_EQ(*status, 200u);

  clock.advance(2h);
  ::testing::internal::CaptureStderr();
  auto refreshed = run(runtime, account::bearer(*launcher));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kMemoryOnlyLine);
  ASSERT_TRUE(refreshed) << refreshed.error().code();
  EXPECT_TRUE(refreshed->has_value());
}

}  // namespace
}  // namespace quillmor::account
