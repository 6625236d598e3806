#include "app/commands/sign_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/url/url.h"
#include "support/fake_app_handle.h"
#include "support/loopback_client.h"
#include "support/oauth_server.h"
#include "support/session_support.h"

namespace quillmor::app::commands {
namespace {

using namespace std::chrono_literals;
using testing::form_value;
using testing::MemoryStore;
using testing::run;

// The query of an authorization URL as name -> value (first occurrence).
std::map<std::string, std::string> query_of(const std::string& text) {
  std::map<std::string, std::string> out;
  auto url = url::Url::parse(text);
  if (!url || !url->query()) return out;
  for (auto& [name, value] : url::form_decode(*url->query())) out.emplace(name, value);
  return out;
}

std::uint16_t port_of(const std::string& redirect_uri) {
  auto url = url::Url::parse(redirect_uri);
  return url ? url->port_or_default() : 0;
}

std::string title_of(const std::string& answer) {
  std::size_t begin = answer.find("<h1>"), end = answer.find("</h1>");
  if (begin == std::string::npos || end == std::string::npos) return "";
  return answer.substr(begin + 4, end - begin - 4);
}

// Stands in for the site and the user's browser: what it does with the sign-in page is set per
// test. It acts on a thread of its own, as a browser would, and keeps what the tab was shown.
class Browser {
 public:
  enum class Does {
    Allow,    // the user agrees: the site redirects with a code it really issued
    Deny,     // the user refuses: the site redirects with access_denied
    BadCode,  // a code the token endpoint does not know
    Nothing,  // the page stays open and nobody comes back
  };

  explicit Browser(testing::OAuthServer& server) : server_(server) {}
  ~Browser() {
    for (auto& thread : threads_) thread.join();
  }

  void will(Does does) { does_ = does; }
  Does intent() const { return does_; }

  void visit(const std::string& url, Does does) {
    auto query = query_of(url);
    std::string target = query["redirect_uri"] + "?state=" + url::percent_encode_component(query["state"]);
    switch (does) {
      case Does::Allow: target += "&code=" + server_.issue_code(query["code_challenge"], query["redirect_uri"]); break;
      case Does::Deny: target += "&error=access_denied"; break;
      case Does::BadCode: target += "&code=never-issued"; break;
      case Does::Nothing: return;
    }
    threads_.emplace_back([this, target, port = port_of(query["redirect_uri"])] {
      auto path = target.substr(target.find("/callback"));
      auto answer = testing::exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      std::lock_guard lock(mutex_);
      tabs_.push_back(answer.value_or("(no answer)"));
      shown_.notify_all();
    });
  }

  // What the tab of the `n`th visit was shown (waits generously for it).
  std::string tab(std::size_t n = 0) {
    std::unique_lock lock(mutex_);
    shown_.wait_for(lock, 60s, [&] { return tabs_.size() > n; });
    return tabs_.size() > n ? tabs_[n] : "";
  }

 private:
  testing::OAuthServer& server_;
  // Set by the test's thread, read by the sign-in's.
  std::atomic<Does> does_{Does::Allow};
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable shown_;
  std::vector<std::string> tabs_;
};

// The application handle whose link opener is the browser above.
class BrowsingApp : public testing::FakeAppHandle {
 public:
  explicit BrowsingApp(Browser& browser) : browser_(browser) {}
  bool open_url(std::string_view url) override {
    // What the browser does is settled before the URL counts as opened: a test that waits for
    // the URL and then changes the browser's mind changes it for the next visit only.
    const Browser::Does does = browser_.intent();
    bool opened = FakeAppHandle::open_url(url);
    if (opened) browser_.visit(std::string(url), does);
    return opened;
  }
  // Waits (generously) until the browser was asked `count` times, and answers the URLs.
  std::vector<std::string> wait_for_urls(std::size_t count) {
    for (int i = 0; i < 6000 && opened_urls().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return opened_urls();
  }

 private:
  Browser& browser_;
};

class SignInTest : public ::testing::Test {
 protected:
  Result<void> sign_in(std::string locale = "en") {
    return run(runtime, app::commands::sign_in(app, game, *session, pending, std::move(locale), limits));
  }
  // A sign-in running in the background, as the page's task.
  std::future<Result<void>> start_sign_in() {
    return std::async(std::launch::async, [this] { return sign_in(); });
  }
  // Whether the main window was brought forward since the last look.
  bool brought_forward() {
    app.run_posted();
    auto operations = app.main->operations();
    bool forward = operations.size() > seen_operations_;
    seen_operations_ = operations.size();
    return forward;
  }
  std::optional<std::string> stored() const { return store->secret(session->keychain_account); }
  std::string redirect_uri_of(std::size_t visit) {
    return query_of(app.wait_for_urls(visit + 1).at(visit))["redirect_uri"];
  }

  async::Runtime runtime;
  testing::OAuthServer server;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<account::Session> session = testing::make_session(runtime, server.api_url(), store);
  Browser browser{server};
  BrowsingApp app{browser};
  game::Game game;
  account::PendingSignIn pending;
  game::crash::CrashReports reports;
  SignInLimits limits;
  std::size_t seen_operations_ = 0;
};

TEST_F(SignInTest, SignsInThroughTheBrowserAndBringsTheWindowForward) {
  ASSERT_TRUE(sign_in().ok());
  EXPECT_EQ(title_of(browser.tab()), "Signed in");
  ASSERT_TRUE(stored().has_value());
  EXPECT_TRUE(server.refresh_token_valid(*stored()));
  EXPECT_TRUE(brought_forward());
  EXPECT_EQ(app.main->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));

  // The exchange carried the verifier of the page's challenge (the server checked it) and the
  // very redirect URI the page was given.
  auto requests = server.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(form_value(requests[0].body, "redirect_uri"), redirect_uri_of(0));
  EXPECT_TRUE(testing::refuses_connections(port_of(redirect_uri_of(0))));

  // Cancelling afterwards changes nothing.
  account::cancel_sign_in(pending);
  auto token = run(runtime, session->access_token());
  ASSERT_TRUE(token && *token);
}

TEST_F(SignInTest, OnlyTheLocaleRuGivesRussianPages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ru", "Вход выполнен"}, {"ru-RU", "Signed in"}, {"RU", "Signed in"}, {"en", "Signed in"}, {"", "Signed in"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    ASSERT_TRUE(sign_in(cases[i].first).ok());
    EXPECT_EQ(title_of(browser.tab(i)), cases[i].second);
  }
}

TEST_F(SignInTest, FailuresEndTheSignInAndBringTheWindowForward) {
  struct Case {
    std::string name;
    Browser::Does does;
    std::string code;
    std::string tab_title;
  };
  const std::vector<Case> cases = {
      {"user refused", Browser::Does::Deny, "access_denied", "Sign-in cancelled"},
      {"code refused by the token endpoint", Browser::Does::BadCode, "invalid_grant", "Sign-in failed"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    browser.will(c.does);
    auto outcome = sign_in();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().code(), c.code);
    EXPECT_EQ(title_of(browser.tab(i)), c.tab_title);
    EXPECT_TRUE(brought_forward());
    EXPECT_FALSE(stored().has_value());
    EXPECT_TRUE(testing::refuses_connections(port_of(redirect_uri_of(i))));
  }
}

TEST_F(SignInTest, BrowserThatCannotOpenIsBrowserUnavailable) {
  app.open_url_succeeds = false;
  auto outcome = sign_in();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "browser_unavailable");
  EXPECT_TRUE(brought_forward());
  EXPECT_TRUE(testing::refuses_connections(port_of(redirect_uri_of(0))));
}

TEST_F(SignInTest, SiteUrlThatTakesNoSignInPageIsUnexpected) {
  config::Config config = testing::config_for(server.api_url());
  auto opaque = url::Url::parse("data:text/plain,site");
  ASSERT_TRUE(opaque.ok());
  config.site_url = std::move(opaque).value();
  account::Session::Options options;
  options.credentials = store;
  auto odd = account::Session::create(runtime.executor(), std::move(config), "test", std::move(options));
  ASSERT_TRUE(odd.ok());
  session = std::move(*odd);
  auto outcome = sign_in();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "unexpected");
  EXPECT_TRUE(app.opened_urls().empty());
  EXPECT_TRUE(brought_forward());
}

TEST_F(SignInTest, NoRedirectInTimeIsSignInTimeoutAndClosesTheListener) {
  browser.will(Browser::Does::Nothing);
  limits.redirect = 200ms;
  auto outcome = sign_in();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "sign_in_timeout");
  EXPECT_TRUE(brought_forward());
  EXPECT_TRUE(testing::refuses_connections(port_of(redirect_uri_of(0))));
}

TEST_F(SignInTest, CancelEndsTheWaitWithoutBringingTheWindowForward) {
  browser.will(Browser::Does::Nothing);
  auto running = start_sign_in();
  const std::string redirect_uri = redirect_uri_of(0);
  account::cancel_sign_in(pending);  // from the test's thread, as the main thread calls it
  Result<void> outcome = running.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "sign_in_cancelled");
  EXPECT_FALSE(brought_forward());
  EXPECT_TRUE(testing::refuses_connections(port_of(redirect_uri)));
}

TEST_F(SignInTest, ANewerSignInCancelsTheOlderOne) {
  browser.will(Browser::Does::Nothing);
  auto older = start_sign_in();
  const std::string older_redirect = redirect_uri_of(0);
  browser.will(Browser::Does::Allow);
  auto newer = start_sign_in();
  Result<void> older_outcome = older.get();
  ASSERT_FALSE(older_outcome.ok());
  EXPECT_EQ(older_outcome.error().code(), "sign_in_cancelled");
  EXPECT_TRUE(newer.get().ok());
  EXPECT_NE(redirect_uri_of(1), older_redirect);
  EXPECT_EQ(title_of(browser.tab()), "Signed in");
  ASSERT_TRUE(stored().has_value());
  // Only the newer one brought the window forward.
  app.run_posted();
  EXPECT_EQ(app.main->operations().size(), 3u);
}

// The tab learns the outcome only from a timely exchange; the sign-in itself still completes.
TEST_F(SignInTest, SlowExchangeShowsFailureInTheTabButStillSignsIn) {
  limits.listener.reply = 200ms;
  server.hold_token_answers();
  auto running = start_sign_in();
  EXPECT_EQ(title_of(browser.tab()), "Sign-in failed");
  server.release_token_answers();
  EXPECT_TRUE(running.get().ok());
  EXPECT_TRUE(stored().has_value());
}

TEST_F(SignInTest, SignOutDropsTheCrashReportAndRevokes) {
  ASSERT_TRUE(sign_in().ok());
  const std::string token = stored().value_or("");
  reports.started(game::crash::Run{
      "/games/q", "1.21.1", "0.9.0", {"0.2.0", "macos", "aarch64", "stable"}, std::chrono::system_clock::now()});
  reports.exited(1);
  ASSERT_TRUE(reports.pending().has_value());
  EXPECT_TRUE(run(runtime, app::commands::sign_out(*session, game, reports)).ok());
  EXPECT_FALSE(reports.pending().has_value());
  EXPECT_FALSE(stored().has_value());
  auto revocations = server.revoke_requests();
  ASSERT_EQ(revocations.size(), 1u);
  EXPECT_EQ(form_value(revocations[0].body, "token"), token);
  EXPECT_FALSE(server.refresh_token_valid(token));
}

}  // namespace
}  // namespace quillmor::app::commands
