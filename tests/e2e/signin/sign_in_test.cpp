// Browser sign-in and sign-out against the local services: quillmor-host as the launcher, the
// services' scripted browser as the user's default browser, a private keyring as the credential
// store, and the services' request log as the witness of what reached the web API.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/sign_in.h"
#include "async/runtime.h"
#include "base/config/config.h"
#include "base/url/url.h"
#include "build_settings.h"
#include "platform/credentials.h"
#include "support/child_process.h"
#include "support/fake_app_handle.h"
#include "support/local_services.h"
#include "support/loopback_client.h"
#include "support/paths.h"
#include "support/secret_service.h"
#include "support/session_support.h"
#include "support/temp_dir.h"
#include "support/url_handler.h"

namespace quillmor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::fingerprint;
using testing::LocalServices;

std::map<std::string, std::string> query_of(const std::string& text) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : url::form_decode(text)) out.emplace(name, value);
  return out;
}

std::uint16_t port_of(const std::string& redirect_uri) {
  auto url = url::Url::parse(redirect_uri);
  return url ? url->port_or_default() : 0;
}

// The credential-store item the launcher built for these services keeps its refresh token in.
platform::CredentialItem keychain_item() {
  auto api = url::Url::parse(build::settings().api_url);
  std::string account = api ? api->href() : "";
  while (!account.empty() && account.back() == '/') account.pop_back();
  return {"com.quillmor.launcher", "refresh-token " + account};
}

// One quillmor-host process talking its line protocol.
class Host {
 public:
  explicit Host(std::vector<std::string> environment)
      : process_(testing::ChildOptions{
            testing::helper_program("quillmor-host"), {}, std::move(environment), std::nullopt}) {}

  void send(const std::string& line) { process_.write(line + "\n"); }

  // The answer of call `id` ("ok null", "err {...}"); waits generously. Answers of other calls
  // read on the way are kept: calls answer in no fixed order (a cancelled sign-in may answer
  // before the cancel_sign_in that ended it).
  std::string answer(const std::string& id) {
    if (auto kept = answers_.extract(id)) return std::move(kept.mapped());
    while (auto line = process_.read_line(std::chrono::seconds(120))) {
      std::istringstream fields(*line);
      std::string call, kind;
      fields >> call >> kind;
      if (kind != "ok" && kind != "err") continue;
      std::string text = line->substr(call.size() + 1);
      if (call == id) return text;
      answers_.emplace(std::move(call), std::move(text));
    }
    return "(no answer)";
  }

  // Ends its input and answers everything it wrote to standard error.
  std::string finish() {
    process_.close_stdin();
    std::string err = process_.read_all_stderr();
    EXPECT_EQ(process_.wait(), 0) << err;
    return err;
  }

 private:
  testing::ChildProcess process_;
  std::map<std::string, std::string> answers_;  // by call id, read while waiting for another
};

class SignInServices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = LocalServices::find();
    ASSERT_TRUE(found) << found.error();
    services_ = std::move(*found);
    std::string why;
    bus_ = testing::PrivateSessionBus::get(&why);
    if (bus_ == nullptr) GTEST_SKIP() << "no private session bus: " << why;
    keyring_ = testing::KeyringDaemon::start(*bus_, keyring_home_.path(), &why);
    if (!keyring_) GTEST_SKIP() << "no keyring: " << why;
    (void)platform::system_credential_store()->remove(keychain_item());
  }

  // Private XDG folders whose default browser is the scripted browser in `mode`.
  std::vector<std::string> browser_environment(const std::string& mode) {
    fs::path folders = temp_.path() / mode;
    auto written = testing::run_to_end(
        testing::ChildOptions{
            testing::source_dir() / "tools/local-services/local-services",
            {"browser-env", "--state", services_->state().string(), "--dir", folders.string(), "--mode", mode},
            std::nullopt,
            std::nullopt},
        "");
    EXPECT_EQ(written.status, 0) << written.err;
    std::vector<std::string> environment = base_environment();
    std::istringstream lines(written.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) environment.push_back(line);
    }
    return environment;
  }

  // What every host gets: its own home, no system handlers, the private bus.
  std::vector<std::string> base_environment() {
    fs::create_directories(temp_.path() / "home");
    fs::create_directories(temp_.path() / "system");
    const char* path = std::getenv("PATH");
    return {"HOME=" + (temp_.path() / "home").string(), "XDG_DATA_DIRS=" + (temp_.path() / "system").string(),
            "XDG_CONFIG_DIRS=" + (temp_.path() / "system").string(),
            std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()};
  }

  std::optional<std::string> stored() {
    auto secret = platform::system_credential_store()->read(keychain_item());
    if (!secret) return std::nullopt;
    return *secret;
  }

  // The token request that exchanged a code for this redirect URI, from the request log.
  std::optional<Json> code_exchange_for(const std::string& redirect_uri) {
    for (const Json& line : services_->request_log()) {
      if (line.value("path", "").ends_with("/oauth/token") && line.contains("form") &&
          line["form"].value("grant_type", "") == "authorization_code" &&
          line["form"].value("redirect_uri", "") == redirect_uri) {
        return line;
      }
    }
    return std::nullopt;
  }

  // The queries of every request for the site's sign-in page so far, in order.
  std::vector<std::string> authorize_queries() {
    std::vector<std::string> queries;
    for (const Json& line : services_->request_log()) {
      if (line.value("service", "") == "site" && line.value("path", "") == "/launcher/authorize") {
        queries.push_back(line.value("query", ""));
      }
    }
    return queries;
  }

  // The title of the page the scripted browser ended on when it came back to `redirect_uri`.
  std::string tab_title_for(const std::string& redirect_uri) {
    std::ifstream in(services_->state() / "browser.log");
    for (std::string line; std::getline(in, line);) {
      Json visit = Json::parse(line, nullptr, false);
      if (!visit.is_object()) continue;
      auto url = url::Url::parse(visit.value("url", ""));
      if (!url || query_of(std::string(url->query().value_or("")))["redirect_uri"] != redirect_uri) continue;
      if (visit.contains("final")) return visit["final"].value("title", "");
    }
    return "(no visit)";
  }

  std::optional<LocalServices> services_;
  testing::TempDir temp_;
  testing::TempDir keyring_home_;
  testing::PrivateSessionBus* bus_ = nullptr;
  std::unique_ptr<testing::KeyringDaemon> keyring_;
};

TEST_F(SignInServices, WholeSignInAndSignOutRevokeBothTokens) {
  const std::size_t pages_before = authorize_queries().size();

  // The first launcher signs in through the browser.
  Host first(browser_environment("follow"));
  first.send("1 sign_in {\"locale\":\"en\"}");
  ASSERT_EQ(first.answer("1"), "ok null");
  std::optional<std::string> first_token = stored();
  ASSERT_TRUE(first_token.has_value()) << "the refresh token must land in the store";

  // The authorization URL carried an S256 challenge and this launcher's callback, and the token
  // endpoint got the verifier for it (the services check S256(verifier) = challenge) and the same
  // redirect URI.
  auto pages = authorize_queries();
  ASSERT_GT(pages.size(), pages_before);
  std::optional<Json> exchange;
  std::map<std::string, std::string> page;
  for (std::size_t i = pages_before; i < pages.size() && !exchange; ++i) {
    page = query_of(pages[i]);
    exchange = code_exchange_for(page["redirect_uri"]);
  }
  ASSERT_TRUE(exchange.has_value()) << "no code exchange for any sign-in page of this test";
  EXPECT_EQ(page["response_type"], "code");
  EXPECT_EQ(page["client_id"], "launcher");
  EXPECT_EQ(page["code_challenge_method"], "S256");
  EXPECT_EQ(page["code_challenge"].size(), 43u);
  EXPECT_TRUE(page["redirect_uri"].starts_with("http://127.0.0.1:"));
  EXPECT_TRUE((*exchange)["form"].contains("code_verifier"));
  EXPECT_EQ((*exchange).value("outcome", ""), "issued");
  EXPECT_EQ((*exchange)["issued"].value("refresh_token", ""), fingerprint(*first_token));
  // The tab showed the outcome of the exchange.
  EXPECT_EQ(tab_title_for(page["redirect_uri"]), "Quillmor — Signed in");
  // The listener is gone with the sign-in.
  EXPECT_TRUE(testing::refuses_connections(port_of(page["redirect_uri"])));

  // A second launcher on the same keyring signs in too: the store now holds its token, while
  // the first still holds its own in memory.
  {
    Host second(browser_environment("follow"));
    second.send("1 sign_in {\"locale\":\"ru\"}");
    ASSERT_EQ(second.answer("1"), "ok null");
    second.finish();
  }
  std::optional<std::string> second_token = stored();
  ASSERT_TRUE(second_token.has_value());
  ASSERT_NE(*second_token, *first_token);

  first.send("2 sign_out");
  EXPECT_EQ(first.answer("2"), "ok null");
  std::string err = first.finish();
  EXPECT_FALSE(stored().has_value());
  // Brought forward over the browser after the sign-in.
  EXPECT_NE(err.find("window main: set_focus"), std::string::npos) << err;

  // Both refresh tokens were revoked, the one in memory first.
  std::vector<std::string> revoked;
  for (const Json& line : services_->request_log()) {
    if (!line.value("path", "").ends_with("/oauth/revoke") || !line.contains("form")) continue;
    std::string token = line["form"].value("token", "");
    if (token == fingerprint(*first_token) || token == fingerprint(*second_token)) {
      revoked.push_back(token);
      EXPECT_EQ(line.value("status", 0), 200);
    }
  }
  EXPECT_EQ(revoked, (std::vector<std::string>{fingerprint(*first_token), fingerprint(*second_token)}));
}

TEST_F(SignInServices, CancelEndsTheSignInAndClosesTheListener) {
  testing::UrlHandler browser;  // takes the URL and loads nothing
  std::vector<std::string> environment = browser.environment();
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());
  Host host(environment);
  host.send("1 sign_in {\"locale\":\"en\"}");
  auto opened = browser.wait_for(1);
  ASSERT_EQ(opened.size(), 1u);
  auto url = url::Url::parse(opened[0]);
  ASSERT_TRUE(url.ok());
  const std::uint16_t port = port_of(query_of(std::string(url->query().value_or("")))["redirect_uri"]);
  ASSERT_NE(port, 0);
  EXPECT_FALSE(testing::refuses_connections(port)) << "the listener waits for the browser";

  host.send("2 cancel_sign_in");
  EXPECT_EQ(host.answer("2"), "ok null");
  EXPECT_EQ(host.answer("1"), "err {\"code\":\"sign_in_cancelled\"}");
  EXPECT_TRUE(testing::refuses_connections(port));
  std::string err = host.finish();
  EXPECT_EQ(err.find("window main: set_focus"), std::string::npos) << "a cancelled sign-in stays behind";
  EXPECT_FALSE(stored().has_value());
}

// The launcher waits ten minutes for the browser; the wait is shortened here, with the
// services' configuration and a browser that never comes back.
TEST_F(SignInServices, NoRedirectEndsWithSignInTimeoutAndClosesTheListener) {
  async::Runtime runtime;
  auto store = std::make_shared<testing::MemoryStore>();
  account::Session::Options options;
  options.credentials = store;
  auto session = account::Session::create(runtime.executor(), config::Config::load(), "Quillmor-Launcher/test",
                                          std::move(options));
  ASSERT_TRUE(session.ok());
  testing::FakeAppHandle app;
  game::Game game;
  account::PendingSignIn pending;
  app::commands::SignInLimits limits;
  limits.redirect = 1s;

  auto outcome = testing::run(runtime, app::commands::sign_in(app, game, **session, pending, "en", limits));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "sign_in_timeout");
  ASSERT_EQ(app.opened_urls().size(), 1u);
  auto url = url::Url::parse(app.opened_urls()[0]);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->origin(), url::Url::parse(build::settings().site_url)->origin());
  EXPECT_TRUE(testing::refuses_connections(port_of(query_of(std::string(url->query().value_or("")))["redirect_uri"])));
  app.run_posted();
  EXPECT_EQ(app.main->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

}  // namespace
}  // namespace quillmor
