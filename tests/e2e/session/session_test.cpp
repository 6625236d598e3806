// The session against the local services' web API and site: a sign-in through the site's consent
// page and the code exchange, refreshes with rotating refresh tokens, "/me" through the
// authorized send, and restarts with the user's credential store (a private Secret Service).
//
// The services are shared with every other end-to-end test, so nothing here changes their
// settings or adds a fault that another test's requests could meet: the one fault is tied to
// this test's own access token, and requests are told apart by the fingerprints of this test's
// own tokens.

#include <openssl/sha.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "commands/bearer.h"
#include "commands/restore_session.h"
#include "config/config.h"
#include "platform/credentials.h"
#include "platform/random.h"
#include "session/session.h"
#include "support/oauth_server.h"
#include "support/secret_service.h"
#include "support/session_support.h"
#include "url/url.h"

namespace quillmor::session {
namespace {

using namespace std::chrono_literals;
using test::sessions::ManualClock;
using test::sessions::MemoryStore;
using test::sessions::run;

constexpr std::string_view memory_only_line =
    "quillmor: refresh token is kept in memory only: keychain is unavailable\n";

// How the services write a secret in their logs and admin answers.
std::string fingerprint(std::string_view secret) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (int i = 0; i < 8; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xf]);
  }
  return out;
}

std::string base64url(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class SessionAgainstLocalServices : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* state = std::getenv("QUILLMOR_SERVICES_STATE");
    if (!state || !*state || !std::filesystem::exists(std::filesystem::path(state) / "admin.token")) {
      GTEST_SKIP() << "the local services are not running (QUILLMOR_SERVICES_STATE)";
    }
    state_ = state;
    std::ifstream(state_ / "admin.token") >> admin_token_;
    http::ClientOptions options;
    options.user_agent = "quillmor-e2e";
    options.total_timeout = 30s;
    options.extra_ca_file = std::string(build::settings().extra_ca_file);
    auto client = http::Client::create(runtime.executor(), options);
    ASSERT_TRUE(client) << client.error().message;
    plain_ = std::move(*client);
  }

  std::shared_ptr<Session> start_launcher(std::shared_ptr<platform::CredentialStore> store,
                                          std::function<Instant()> clock = {}) {
    Session::Options options;
    options.credentials = std::move(store);
    options.clock = std::move(clock);
    auto session = Session::create(runtime.executor(), config::Config::load(),
                                   "Quillmor-Launcher/" + std::string(build::settings().version) + " (macos; aarch64)",
                                   std::move(options));
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
  }

  http::BufferedResponse fetch(http::Request request) {
    auto response = run(runtime, plain_->fetch(std::move(request)));
    if (!response) throw std::runtime_error(response.error().message);
    return std::move(*response);
  }

  // The user allows the launcher on the site's consent page; the code comes back on the
  // redirect (which is read, not followed) and the session exchanges it.
  void sign_in(Session& session) {
    unsigned char random[32];
    ASSERT_TRUE(platform::random_bytes(std::as_writable_bytes(std::span(random))));
    const std::string verifier = base64url(random, sizeof random);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    const std::string redirect_uri = "http://127.0.0.1:9/callback";
    const std::string query = url::form_encode({{"client_id", "launcher"},
                                                {"redirect_uri", redirect_uri},
                                                {"response_type", "code"},
                                                {"code_challenge", base64url(digest, sizeof digest)},
                                                {"code_challenge_method", "S256"},
                                                {"state", "e2e"}});
    auto page_url = config::join_path(session.config.site_url, "/launcher/authorize?" + query);
    ASSERT_TRUE(page_url);
    http::Request page_request;
    page_request.url = page_url->href();
    auto page = fetch(page_request);
    ASSERT_EQ(page.head.status, 200u) << page.body;
    const std::string marker = "name=\"request\" value=\"";
    auto at = page.body.find(marker);
    ASSERT_NE(at, std::string::npos) << page.body;
    at += marker.size();
    const std::string request_id = page.body.substr(at, page.body.find('"', at) - at);

    http::Request decision;
    decision.method = "POST";
    decision.url = config::join_path(session.config.site_url, "/launcher/authorize")->href();
    decision.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    decision.body = url::form_encode({{"request", request_id}, {"decision", "allow"}});
    auto redirect = fetch(decision);
    ASSERT_EQ(redirect.head.status, 303u) << redirect.body;
    auto location = url::Url::parse(std::string(redirect.head.header("Location").value_or("")));
    ASSERT_TRUE(location);
    auto code = test::oauth::form_value(location->query().value_or(""), "code");
    ASSERT_TRUE(code);

    auto exchanged = run(runtime, [](Session& s, std::string c, std::string v, std::string r) -> async::Task<Result<void>> {
      auto tokens = co_await s.lock_tokens();
      Form form;
      form.emplace_back("grant_type", "authorization_code");
      form.emplace_back("client_id", "launcher");
      form.emplace_back("code", std::move(c));
      form.emplace_back("code_verifier", std::move(v));
      form.emplace_back("redirect_uri", std::move(r));
      auto answer = co_await s.token_request(tokens, std::move(form));
      if (!answer) co_return std::move(answer).error();
      co_await s.store(tokens, std::move(*answer));
      co_return Result<void>();
    }(session, *code, verifier, redirect_uri));
    ASSERT_TRUE(exchanged) << exchanged.error().code();
  }

  nlohmann::json admin(std::string method, std::string path, std::optional<nlohmann::json> body = {}) {
    http::Request request;
    request.method = std::move(method);
    request.url = url::Url::parse(build::settings().api_url)->origin() + path;
    request.headers = {{"X-Admin-Token", admin_token_}};
    if (body) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body->dump();
    }
    auto response = fetch(std::move(request));
    if (response.head.status >= 300) throw std::runtime_error("admin " + path + ": " + response.body);
    return response.body.empty() ? nlohmann::json() : nlohmann::json::parse(response.body);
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
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    do {
      found.clear();
      std::ifstream log(state_ / "requests.log");
      for (std::string line; std::getline(log, line);) {
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded() || entry.value("path", "") != path) continue;
        if (entry["headers"].value("authorization", "") == authorization) found.push_back(entry);
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < give_up);
    return found;
  }

  static async::Task<Result<unsigned>> get_me(Session& session) {
    const std::string url = config::join_path(session.config.api_url, "/me")->href();
    // A named builder: GCC 12 destroys lambda temporaries in a co_await operand twice.
    auto build = [url](const std::optional<std::string>& token) {
      http::Request request;
      request.url = url;
      commands::add_bearer(request, token);
      return request;
    };
    auto response = co_await commands::send_authorized(session, build);
    if (!response) co_return std::move(response).error();
    auto body = co_await response->body.read_all();
    if (!body) co_return Error::from(body.error());
    co_return response->head.status;
  }

  async::Runtime runtime;
  std::filesystem::path state_;
  std::string admin_token_;
  std::shared_ptr<http::Client> plain_;
};

TEST_F(SessionAgainstLocalServices, SignedInUserIsRestoredAfterRestartsFromTheSecretService) {
  std::string why;
  auto* bus = test::secrets::PrivateSessionBus::get(&why);
  if (!bus) GTEST_SKIP() << why;
  test::secrets::TemporaryFolder home;
  auto keyring = test::secrets::KeyringDaemon::start(*bus, home.path(), &why);
  ASSERT_TRUE(keyring) << why;

  {
    auto launcher = start_launcher(platform::system_credential_store());
    sign_in(*launcher);
    auto status = run(runtime, get_me(*launcher));
    ASSERT_TRUE(status) << status.error().code();
    EXPECT_EQ(*status, 200u);
  }
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(testing::Message() << "restart " << start + 1);
    auto launcher = start_launcher(platform::system_credential_store());
    auto restored = run(runtime, commands::restore_session(*launcher));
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
    SCOPED_TRACE(testing::Message() << "round " << round);
    clock.advance(2h);  // the cached access token has run out
    std::vector<std::future<Result<std::optional<std::string>>>> lookups;
    for (int i = 0; i < callers; ++i) {
      lookups.push_back(std::async(std::launch::async, [&] { return run(runtime, commands::bearer(*launcher)); }));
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
  auto first = run(runtime, commands::bearer(*launcher));
  ASSERT_TRUE(first && *first);
  const std::string refused = **first;
  auto rule = admin("POST", "/internal/faults",
                    nlohmann::json{{"service", "api"}, {"path", "/v1/quillmor/me"}, {"fault", "unauthorized"},
                                   {"token", refused}, {"times", 1}});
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

  auto second = run(runtime, commands::bearer(*launcher));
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
  auto* bus = test::secrets::PrivateSessionBus::get(&why);
  if (!bus) GTEST_SKIP() << why;
  ASSERT_FALSE(bus->has_owner(test::secrets::secret_service_name));
  ManualClock clock;
  auto launcher = start_launcher(platform::system_credential_store(), clock.function());

  testing::internal::CaptureStderr();
  sign_in(*launcher);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), memory_only_line);
  auto status = run(runtime, get_me(*launcher));
  ASSERT_TRUE(status) << status.error().code();
  EXPECT_EQ(*status, 200u);

  clock.advance(2h);
  testing::internal::CaptureStderr();
  auto refreshed = run(runtime, commands::bearer(*launcher));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), memory_only_line);
  ASSERT_TRUE(refreshed) << refreshed.error().code();
  EXPECT_TRUE(refreshed->has_value());
}

}  // namespace
}  // namespace quillmor::session
