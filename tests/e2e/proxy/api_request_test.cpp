// The page's web-API proxy against the local services' web API: which paths go out and which
// never do, the headers that pass, the token on every call but the launcher status, one resend
// after a 401, no token after a redirect to another origin, the answer's headers and its body in
// any charset.
//
// The services are shared with every other end-to-end test, so nothing here changes their
// settings: each fault is tied to a path or query of this test's own, and this test's requests
// are told apart in the request log by a User-Agent of their own.

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/bearer.h"
#include "account/session.h"
#include "app/commands/api_request.h"
#include "base/config/config.h"
#include "base/url/url.h"
#include "build_settings.h"
#include "platform/random.h"
#include "support/local_services.h"
#include "support/session_support.h"

namespace quillmor::app::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::fingerprint;
using testing::LocalServices;
using testing::MemoryStore;
using testing::run;

// sodium_base64_encoded_len counts the terminating NUL that sodium_bin2base64 writes, so the
// buffer is one byte longer than the text; cutting at strlen drops that NUL and returns only the
// encoded characters.
std::string base64(std::string_view bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Returns `bytes` random bytes as URL-safe base64 without padding, so the result holds only
// letters, digits, '-' and '_' and can go unescaped into a path, a query or a header value; 9
// bytes give 12 characters.
std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // A failed random source throws rather than returning a shorter or predictable id that another
  // test could share.
  if (!platform::random_bytes(std::as_writable_bytes(std::span(raw)))) throw std::runtime_error("no random bytes");
  return base64(raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string ascii_lower(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
  // values, which the function does not accept.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Matches the name exactly, with case, and returns the first value only; the tests look up
// lower-case names because the proxy hands response headers back in lower case.
std::optional<std::string> header(const ApiResponse& response, std::string_view name) {
  for (const auto& [n, v] : response.headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Each test gets its own runtime, a handle on the shared local services, a fresh random id and a
// list of the fault rules it added, so tests can run against the same services without seeing each
// other's traffic or faults.
class ProxyAgainstLocalServices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = LocalServices::find();
    // An ASSERT in SetUp ends the test before its body runs, so no test goes on without the
    // services.
    ASSERT_TRUE(found) << found.error();
    services_ = std::move(*found);
    id_ = "proxy-" + random_text(9);  // in this test's paths, queries and User-Agent
    user_agent_ = "quillmor-proxy-e2e/" + id_;
    // This client is separate from the session under test: fault rules, log reads and the site
    // sign-in go through it, so they never carry this test's User-Agent and never appear among its
    // log entries.
    plain_ = testing::services_client(runtime_);
    auto config = config::Config::load();
    api_url_ = config.api_url;
    // Every path a fault rule or a log entry names is the API's own path prefix followed by the
    // path the page asked for, so this prefix is joined to the front of each one.
    api_path_ = std::string(api_url_.path());
    cdn_url_ = config.cdn_url;
  }

  void TearDown() override {
    // Rules added with a "times" limit may already be gone when the test ends, so a failed delete
    // is expected and ignored; every other error from the deletes is swallowed too, so cleanup
    // cannot fail a test.
    for (int id : fault_ids_) {
      try {
        admin("DELETE", "/internal/faults/" + std::to_string(id));
      } catch (const std::exception&) {
        // Used up already.
      }
    }
  }

  // By default each session gets a new empty credential store, so it starts signed out; passing a
  // store lets a test make reads fail. The session sends this test's User-Agent, which is how its
  // requests are found in the shared log.
  std::shared_ptr<account::Session> start_launcher(
      std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>()) {
    account::Session::Options options;
    options.credentials = std::move(store);
    auto session =
        account::Session::create(runtime_.executor(), config::Config::load(), user_agent_, std::move(options));
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
  }

  Json admin(std::string method, std::string path, std::optional<Json> body = {}) {
    return services_->admin(runtime_, *plain_, std::move(method), std::move(path), std::move(body));
  }

  // Adds a fault rule; it is removed when the test ends.
  void add_fault(Json rule) {
    // One rule can come back with several ids; all of them are kept so that TearDown removes each
    // one.
    auto answer = admin("POST", "/internal/faults", rule);
    for (const auto& id : answer["ids"]) fault_ids_.push_back(id.get<int>());
  }

  // A fault answering requests for `path` (below the API path) with the given answer.
  void respond(std::string path, Json answer) {
    answer["service"] = "api";
    answer["path"] = api_path_ + path;
    answer["fault"] = "respond";
    add_fault(std::move(answer));
  }

  void sign_in(account::Session& session) { testing::sign_in_on_site(runtime_, *plain_, session); }

  // bearer yields a result holding an optional token: an error or a signed-out session (no token)
  // both throw here, so callers get a plain string or a failed test.
  std::string access_token(account::Session& session) {
    auto token = run(runtime_, bearer(session));
    if (!token || !*token) throw std::runtime_error("no access token");
    return **token;
  }

  Result<ApiResponse> call(account::Session& session, ApiRequest request) {
    // Blocks on the runtime until the proxy call finishes and returns its result, error included,
    // so a test can check the error code.
    return run(runtime_, api_request(session, std::move(request)));
  }

  // The method and path are captured before the request is moved away, so the thrown message still
  // names the call that failed.
  ApiResponse answered(account::Session& session, ApiRequest request) {
    const std::string what = request.method + " " + request.path;
    auto response = call(session, std::move(request));
    if (!response) throw std::runtime_error(what + ": " + response.error().code());
    return std::move(*response);
  }

  // This test's entries of the request log (any service), once `complete` accepts them (waits
  // generously).
  std::vector<Json> logged_until(const std::function<bool(const std::vector<Json>&)>& complete) {
    std::vector<Json> found;
    // The callback may run many times as the log grows; `found` is cleared on each run so that,
    // when await_log returns, it holds only the entries of the last log checked.
    auto awaited = services_->await_log([&](const std::vector<Json>& log) {
      found.clear();
      for (const auto& entry : log) {
        // Entries are picked by the User-Agent header the session sends; requests made through the
        // plain client carry another one and are left out.
        if (entry["headers"].value("user-agent", "") == user_agent_) found.push_back(entry);
      }
      return complete(found);
    });
    if (!awaited) throw std::runtime_error("the request log never showed the awaited entries");
    return found;
  }

  // Waits until at least `count` of this test's entries have exactly `full_path` (the query is not
  // part of it), then filters the final list again; more than `count` entries can come back if
  // more arrived, which lets callers assert an exact number.
  std::vector<Json> entries_for(const std::string& full_path, std::size_t count) {
    auto for_path = [&](const std::vector<Json>& entries) {
      std::vector<Json> found;
      for (const auto& entry : entries) {
        if (entry.value("path", "") == full_path) found.push_back(entry);
      }
      return found;
    };
    return for_path(logged_until([&](const std::vector<Json>& mine) { return for_path(mine).size() >= count; }));
  }

  // The entries for the API path `path`, once `count` are there.
  std::vector<Json> api_entries(const std::string& path, std::size_t count = 1) {
    return entries_for(api_path_ + path, count);
  }

  // Proves that nothing else was sent: a last public request goes out after the others, and
  // this test's entries up to it are returned without it.
  std::vector<Json> everything_sent_before_marker(account::Session& session) {
    // The launcher status path is public, so the marker needs no sign-in and sends no token, and
    // the id in its query keeps it apart from every other status call.
    const std::string query = "marker=" + id_;
    auto marker = answered(session, ApiRequest{"GET", "/launcher/status?" + query, {}, std::nullopt});
    EXPECT_EQ(marker.status, 200);
    auto is_marker = [&](const Json& entry) { return entry.value("query", "") == query; };
    // Each earlier call had already returned before the marker was sent, so once the marker shows
    // up in the log the earlier requests are expected to be there too; the entries keep the log's
    // order.
    auto all =
        logged_until([&](const std::vector<Json>& mine) { return std::any_of(mine.begin(), mine.end(), is_marker); });
    std::vector<Json> before;
    for (auto& entry : all) {
      if (!is_marker(entry)) before.push_back(entry);
    }
    return before;
  }

  // Declared first, the runtime is destroyed last, after the services handle and the plain client
  // that were built on it.
  async::Runtime runtime_;
  std::optional<LocalServices> services_;
  std::string id_;
  std::string user_agent_;
  std::shared_ptr<http::Client> plain_;
  // A parsed placeholder gives the member a value until SetUp replaces it with the configured API
  // address.
  url::Url api_url_ = url::Url::parse("https://unset.invalid/").value();
  std::string api_path_;  // "/v1/{tenant}"
  url::Url cdn_url_ = url::Url::parse("https://unset.invalid/").value();
  // Ids of every fault rule this test added, deleted one by one in TearDown.
  std::vector<int> fault_ids_;
};

TEST_F(ProxyAgainstLocalServices, MeGoesOutOnceWithTheSessionsBearerToken) {
  auto launcher = start_launcher();
  sign_in(*launcher);
  const std::string token = access_token(*launcher);
  // The page's Accept header is one of the headers that pass through; the log shows it under its
  // lower-case name.
  auto me = answered(*launcher, ApiRequest{"GET", "/me", {{"Accept", "application/json"}}, std::nullopt});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(Json::parse(me.body).value("email", ""), "player@example.test") << me.body;
  EXPECT_EQ(header(me, "content-type"), "application/json");

  // api_entries returns once at least one entry is there; the size check then shows the call went
  // out exactly once.
  auto sent = api_entries("/me");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "GET");
  // The log records a fingerprint of the token rather than the token itself, so the session's
  // token is compared through the same fingerprint.
  EXPECT_EQ(sent[0]["headers"].value("authorization", ""), "Bearer " + fingerprint(token));
  EXPECT_EQ(sent[0]["headers"].value("accept", ""), "application/json");
}

TEST_F(ProxyAgainstLocalServices, LauncherStatusGoesWithoutATokenAndItsAnswerIsNeverRetried) {
  auto launcher = start_launcher();
  sign_in(*launcher);
  const std::string token = access_token(*launcher);

  auto status =
      answered(*launcher, ApiRequest{"GET", "/launcher/status?channel=stable&first=" + id_, {}, std::nullopt});
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(Json::parse(status.body).contains("maintenance")) << status.body;

  // The fault is tied to this test's own query value, so status calls from other tests still reach
  // the real route while this one gets a 401.
  respond("/launcher/status", {{"query", "*refused=" + id_}, {"status", 401}, {"json", {{"code", "unauthorized"}}}});
  auto refused =
      answered(*launcher, ApiRequest{"GET", "/launcher/status?channel=stable&refused=" + id_, {}, std::nullopt});
  EXPECT_EQ(refused.status, 401);
  // The 401's body comes back byte for byte as the services sent it.
  EXPECT_EQ(refused.body, R"({"code": "unauthorized"})");

  // No refresh followed the 401, and the cached token is still the one in use.
  EXPECT_EQ(access_token(*launcher), token);
  auto sent = everything_sent_before_marker(*launcher);
  // Three entries in order: the code exchange from signing in and the two status calls; no token
  // refresh and no resend followed the 401.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["path"], api_path_ + "/oauth/token");  // the sign-in's code exchange
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(sent[i]["path"], api_path_ + "/launcher/status");
    EXPECT_FALSE(sent[i]["headers"].contains("authorization")) << sent[i];
  }
  EXPECT_EQ(sent[1]["query"], "channel=stable&first=" + id_);
  EXPECT_EQ(sent[2]["query"], "channel=stable&refused=" + id_);
}

TEST_F(ProxyAgainstLocalServices, PathsOutsideTheApiAndForbiddenPathsSendNothing) {
  auto launcher = start_launcher();
  // Each of these paths must be rejected before anything is sent: dot segments written plainly,
  // percent-encoded or with backslashes, an encoded slash, a space, a doubled slash, a missing
  // leading slash, an empty path and a byte that is not valid UTF-8.
  for (std::string path : {"/oauth/token",
                           "/oauth/revoke",
                           "/oauth/",
                           "/internal/faults",
                           "/internal/",
                           "/me/../oauth/token",
                           "/./oauth/token",
                           "/%2e%2e/oauth/token",
                           "/x/%2e%2e/oauth/token",
                           "/oauth%2Ftoken",
                           "/me%2e",
                           "/me x",
                           "/../../internal/faults",
                           "/../x",
                           "/..",
                           "//evil/me",
                           "\\me",
                           "/me\\..\\..\\internal",
                           "me",
                           "",
                           "/\xFF",
                           "/.//oauth/token",
                           "/x/..//internal/faults"}) {
    // The body is a refresh grant, so any path that got through to the token endpoint would be a
    // real token request and would show up in the log.
    auto response = call(*launcher, ApiRequest{"POST", path, {}, "grant_type=refresh_token"});
    // The message reads the status only when the call succeeded, which is the failing case here.
    ASSERT_FALSE(response.ok()) << path << " went out with status " << response->status;
    EXPECT_EQ(response.error().code(), "forbidden_path") << path;
  }
  // The same path sent as a GET with no body is rejected too, so the method plays no part in the
  // rule.
  auto empty_segment = call(*launcher, ApiRequest{"GET", "/.//oauth/token", {}, std::nullopt});
  ASSERT_FALSE(empty_segment.ok()) << "went out with status " << empty_segment->status;
  EXPECT_EQ(empty_segment.error().code(), "forbidden_path");
  // Without the trailing slash the prefix rule does not apply: the API answers it (404).
  auto oauth = answered(*launcher, ApiRequest{"GET", "/oauth?" + id_, {}, std::nullopt});
  EXPECT_EQ(oauth.status, 404);

  auto sent = everything_sent_before_marker(*launcher);
  // Only the "/oauth" call reached the services; none of the rejected paths were sent.
  ASSERT_EQ(sent.size(), 1u) << sent.size() << " requests went out";
  EXPECT_EQ(sent[0]["path"], api_path_ + "/oauth");
}

TEST_F(ProxyAgainstLocalServices, OnlyThreePageHeadersPassAndTheHttpClientAddsNoneOfItsOwn) {
  auto launcher = start_launcher();
  sign_in(*launcher);
  const std::string token = access_token(*launcher);
  // One rule answers every path below this test's id with 204, so none of these calls reach a real
  // API route.
  respond("/" + id_ + "/*", {{"status", 204}});

  // The é is two UTF-8 bytes, so the body is 13 bytes long although it shows 12 characters; the
  // Content-Length check below depends on that.
  const std::string body = "{\"name\":\"\xC3\xA9\"}";
  // Names are given in mixed case: both Accept headers pass and are joined in the order given, the
  // page's Authorization is replaced by the session's token, Cookie, Expect and Transfer-Encoding
  // are dropped, and Host, User-Agent and Content-Length are set by the client instead of the
  // page.
  answered(*launcher, ApiRequest{"POST",
                                 "/" + id_ + "/headers",
                                 {{"Content-Type", "application/json"},
                                  {"ACCEPT", "text/plain"},
                                  {"accept", "application/json"},
                                  {"X-Requested-With", "quillmor"},
                                  {"Authorization", "Bearer from-the-page"},
                                  {"Cookie", "session=from-the-page"},
                                  {"Host", "evil.example"},
                                  {"User-Agent", "the-page"},
                                  {"Expect", "100-continue"},
                                  {"Content-Length", "1"},
                                  {"Transfer-Encoding", "chunked"}},
                                 body});
  answered(*launcher, ApiRequest{"POST", "/" + id_ + "/bare-post", {}, "plain body"});
  answered(*launcher, ApiRequest{"GET", "/" + id_ + "/bare-get", {}, std::nullopt});
  // libcurl would ask a large upload to wait for "100 Continue".
  answered(*launcher, ApiRequest{"PUT", "/" + id_ + "/large", {}, std::string(3 << 20, 'x')});
  answered(*launcher, ApiRequest{"PUT", "/" + id_ + "/empty-values", {{"Accept", ""}, {"Content-Type", ""}}, ""});

  auto with_headers = api_entries("/" + id_ + "/headers");
  ASSERT_EQ(with_headers.size(), 1u);
  const Json& passed = with_headers[0]["headers"];
  EXPECT_EQ(passed.value("content-type", ""), "application/json");
  EXPECT_EQ(passed.value("accept", ""), "text/plain, application/json");
  EXPECT_EQ(passed.value("x-requested-with", ""), "quillmor");
  EXPECT_EQ(passed.value("authorization", ""), "Bearer " + fingerprint(token));
  // The Host header is the configured API host and port, not the one the page gave.
  EXPECT_EQ(passed.value("host", ""), std::string(api_url_.host()) + ":" + std::to_string(api_url_.port_or_default()));
  EXPECT_EQ(passed.value("user-agent", ""), user_agent_);
  EXPECT_EQ(passed.value("content-length", ""), std::to_string(body.size()));  // the body's UTF-8 bytes
  EXPECT_FALSE(passed.contains("cookie"));
  EXPECT_FALSE(passed.contains("expect"));
  EXPECT_FALSE(passed.contains("transfer-encoding"));

  // A POST with a body, a GET and a 3 MiB PUT, all without page headers, go out with no
  // Content-Type, Accept, Expect or X-Requested-With, so the HTTP client adds none of these on its
  // own.
  for (std::string path : {"/bare-post", "/bare-get", "/large"}) {
    auto bare = api_entries("/" + id_ + path);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_FALSE(bare[0]["headers"].contains("content-type")) << path << ": " << bare[0];
    EXPECT_FALSE(bare[0]["headers"].contains("accept")) << path << ": " << bare[0];
    EXPECT_FALSE(bare[0]["headers"].contains("expect")) << path << ": " << bare[0];
    EXPECT_FALSE(bare[0]["headers"].contains("x-requested-with")) << path << ": " << bare[0];
  }
  // Headers the page sends empty go out empty, not dropped.
  auto empty = api_entries("/" + id_ + "/empty-values");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["headers"].value("accept", "missing"), "");
  EXPECT_EQ(empty[0]["headers"].value("content-type", "missing"), "");
}

TEST_F(ProxyAgainstLocalServices, HeaderValuesThatCouldSplitALineFailAndSendNothing) {
  auto launcher = start_launcher();
  sign_in(*launcher);
  respond("/" + id_ + "/*", {{"status", 204}});
  // The element type is spelled out because a range-for over nested braced lists cannot deduce it.
  for (http::Headers headers : std::initializer_list<http::Headers>{
           {{"Accept", "text/plain\r\nX-Injected: 1"}},
           {{"Content-Type", "text/plain\nX-Injected: 1"}},
           {{"X-Requested-With", "quillmor\rX-Injected: 1"}},
           {{"Accept", std::string("a\0b", 3)}},
           {{"accept", "\x7F"}},
       }) {
    // A CR, an LF, a NUL or a DEL in the value of a passed header makes the whole call fail with
    // network_error, before anything is sent.
    auto response = call(*launcher, ApiRequest{"GET", "/" + id_ + "/injected", headers, std::nullopt});
    ASSERT_FALSE(response.ok()) << ::testing::PrintToString(headers);
    EXPECT_EQ(response.error().code(), "network_error");
  }
  // A name that could split a line is not one of the three, so it is dropped and the call goes.
  auto dropped =
      call(*launcher, ApiRequest{"GET", "/" + id_ + "/dropped", {{"Accept\r\nX-Injected", "1"}}, std::nullopt});
  ASSERT_TRUE(dropped.ok()) << dropped.error().code();
  // Bytes beyond ASCII are allowed in a header value.
  auto latin = call(*launcher, ApiRequest{"GET", "/" + id_ + "/latin", {{"Accept", "caf\xC3\xA9\tok"}}, std::nullopt});
  ASSERT_TRUE(latin.ok()) << latin.error().code();

  auto sent = everything_sent_before_marker(*launcher);
  std::vector<std::string> paths;
  for (const auto& entry : sent) paths.push_back(entry.value("path", ""));
  const std::string base = api_path_ + "/" + id_;
  // None of the /injected calls appear: only the sign-in's code exchange and the two calls that
  // succeeded went out.
  EXPECT_EQ(paths, (std::vector<std::string>{api_path_ + "/oauth/token", base + "/dropped", base + "/latin"}));
}

TEST_F(ProxyAgainstLocalServices, RefusedTokenIsSentOnceMoreWithANewTokenAndNoThirdTime) {
  auto launcher = start_launcher();
  sign_in(*launcher);
  const std::string refused = access_token(*launcher);
  // The rule answers 401 once, and only to the token held now, so the resend carrying a renewed
  // token gets the real answer.
  add_fault(
      {{"service", "api"}, {"path", api_path_ + "/me"}, {"fault", "unauthorized"}, {"token", refused}, {"times", 1}});
  // The log is filtered by path only, but only this test's User-Agent is counted, so other tests'
  // "/me" calls do not add entries.
  auto me = answered(*launcher, ApiRequest{"GET", "/me?retry=" + id_, {}, std::nullopt});
  EXPECT_EQ(me.status, 200) << me.body;
  const std::string renewed = access_token(*launcher);
  EXPECT_NE(renewed, refused);
  auto sent = api_entries("/me", 2);
  ASSERT_EQ(sent.size(), 2u);
  // The first send carries the refused token and gets 401; the second carries the renewed one and
  // gets 200.
  EXPECT_EQ(sent[0]["headers"].value("authorization", ""), "Bearer " + fingerprint(refused));
  EXPECT_EQ(sent[0].value("status", 0), 401);
  EXPECT_EQ(sent[1]["headers"].value("authorization", ""), "Bearer " + fingerprint(renewed));
  EXPECT_EQ(sent[1].value("status", 0), 200);

  // Refused whatever the token: the second 401 comes back, and nothing is sent a third time.
  respond("/" + id_ + "/always-401", {{"status", 401}, {"json", {{"code", "unauthorized"}}}});
  auto always = answered(*launcher, ApiRequest{"DELETE", "/" + id_ + "/always-401", {}, std::nullopt});
  EXPECT_EQ(always.status, 401);
  auto twice = everything_sent_before_marker(*launcher);
  std::size_t deletes = 0;
  // The comparison gives 0 or 1, so the sum counts the sends to that path.
  for (const auto& entry : twice) deletes += entry.value("path", "") == api_path_ + "/" + id_ + "/always-401";
  EXPECT_EQ(deletes, 2u);
}

TEST_F(ProxyAgainstLocalServices, LauncherStatusLooksForNoTokenSoAnUnreadableStoreCannotFailIt) {
  auto store = std::make_shared<MemoryStore>();
  // Every read of this store fails and is counted in `reads`.
  store->fail_reads = true;
  auto launcher = start_launcher(store);
  auto status = answered(*launcher, ApiRequest{"GET", "/launcher/status?channel=stable", {}, std::nullopt});
  EXPECT_EQ(status.status, 200);
  // Zero reads shows that the status call did not look for a token at all, so a store that cannot
  // be read has no effect on it.
  EXPECT_EQ(store->reads.load(), 0);
  // Every other path looks for a token first, which this store cannot give.
  auto me = call(*launcher, ApiRequest{"GET", "/me", {}, std::nullopt});
  ASSERT_FALSE(me);
  // The store's failure comes back as the call's error instead of the call going out without a
  // token.
  EXPECT_EQ(me.error().code(), "keychain_unavailable");
  EXPECT_GT(store->reads.load(), 0);
}

TEST_F(ProxyAgainstLocalServices, SignedOutCallsGoWithoutATokenAndA401IsNotRetried) {
  auto launcher = start_launcher();
  // The page's forged Authorization is dropped like any other page header, and a signed-out
  // session adds none.
  auto me = answered(*launcher, ApiRequest{"GET", "/me", {{"Authorization", "Bearer forged"}}, std::nullopt});
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(Json::parse(me.body).value("code", ""), "unauthorized");
  auto sent = everything_sent_before_marker(*launcher);
  // One entry only: with no token there is nothing to renew, so the 401 is not followed by a
  // resend.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], api_path_ + "/me");
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
}

TEST_F(ProxyAgainstLocalServices, BearerTokenNeverFollowsARedirectToAnotherOrigin) {
  auto launcher = start_launcher();
  sign_in(*launcher);
  const std::string token = access_token(*launcher);
  // The port is shared by the first redirect so that only the host name differs from the API's.
  const std::string port = std::to_string(api_url_.port_or_default());
  // Same port, another host name: another origin.
  add_fault({{"service", "api"},
             {"path", api_path_ + "/" + id_ + "/to-localhost"},
             {"fault", "redirect"},
             {"location", "https://localhost:" + port + api_path_ + "/me?away=" + id_}});
  // Another port: the CDN.
  add_fault({{"service", "api"},
             {"path", api_path_ + "/" + id_ + "/to-cdn"},
             {"fault", "redirect"},
             {"status", 307},
             {"location", cdn_url_.origin() + "/" + id_ + "/landing"}});
  // The same origin: the token goes along.
  add_fault({{"service", "api"},
             {"path", api_path_ + "/" + id_ + "/to-me"},
             {"fault", "redirect"},
             {"location", api_path_ + "/me?same=" + id_}});

  auto away = answered(*launcher, ApiRequest{"GET", "/" + id_ + "/to-localhost", {}, std::nullopt});
  // The redirected "/me" arrives with no token and is refused, which also makes the proxy resend
  // the whole call once with a new token, as noted below.
  EXPECT_EQ(away.status, 401) << away.body;  // "/me" without a token
  auto cdn = answered(*launcher, ApiRequest{"GET", "/" + id_ + "/to-cdn", {}, std::nullopt});
  EXPECT_EQ(cdn.status, 404) << cdn.body;
  auto same = answered(*launcher, ApiRequest{"GET", "/" + id_ + "/to-me", {}, std::nullopt});
  EXPECT_EQ(same.status, 200) << same.body;
  // Only the final answer's headers come back: none of the redirect's.
  for (const ApiResponse* response : {&away, &cdn, &same}) EXPECT_FALSE(header(*response, "location"));

  // The first hop to another origin is answered 401 there, so the call is sent once more with a
  // new token; neither time does a token leave the API's origin.
  auto sent = everything_sent_before_marker(*launcher);
  std::map<std::string, std::vector<Json>> by_target;
  for (const auto& entry : sent) {
    // Entries are grouped by service, path and query; an entry without a query ends in a bare "?",
    // which is how the keys below are written.
    by_target[entry.value("service", "") + " " + entry.value("path", "") + "?" + entry.value("query", "")].push_back(
        entry);
  }
  // Checks every entry under a target, so the resends after the 401 are held to the same rule as
  // the first sends.
  auto expect_sent = [&](const std::string& target, bool with_token) {
    auto found = by_target.find(target);
    ASSERT_NE(found, by_target.end()) << target << " was not requested";
    for (const auto& entry : found->second) {
      EXPECT_EQ(entry["headers"].contains("authorization"), with_token) << target << ": " << entry;
    }
  };
  expect_sent("api " + api_path_ + "/" + id_ + "/to-localhost?", true);
  expect_sent("api " + api_path_ + "/me?away=" + id_, false);
  expect_sent("api " + api_path_ + "/" + id_ + "/to-cdn?", true);
  expect_sent("cdn /" + id_ + "/landing?", false);
  expect_sent("api " + api_path_ + "/" + id_ + "/to-me?", true);
  expect_sent("api " + api_path_ + "/me?same=" + id_, true);
  // The first hop of the first call carries the token the session held before any renewal.
  EXPECT_EQ(by_target["api " + api_path_ + "/" + id_ + "/to-localhost?"].at(0)["headers"].value("authorization", ""),
            "Bearer " + fingerprint(token));
}

TEST_F(ProxyAgainstLocalServices, ResponseHeadersComeBackInLowerCaseWhenTheirValuesArePlainText) {
  auto launcher = start_launcher();
  // The names include an X-Many and an x-many; two names that no header can have; a value with a
  // byte above ASCII; one that is DEL; and one that is empty.
  respond("/" + id_ + "/headers", {{"status", 200},
                                   {"headers",
                                    {{"X-Plain", "visible text ~"},
                                     {"X-Many", "1"},
                                     {"X-Latin", "caf\u00e9"},
                                     {"X-Tab", "a\tb"},
                                     {"x-many", "2"},
                                     {"X-Delete", "\u007f"},
                                     {"X-Empty", ""},
                                     // Names no header can have.
                                     {"X Spaced", "v"},
                                     {"X-Caf\u00e9", "v"}}},
                                   {"body", "ok"}});
  auto response = answered(*launcher, ApiRequest{"GET", "/" + id_ + "/headers", {}, std::nullopt});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");
  http::Headers ours;
  for (const auto& [name, value] : response.headers) {
    // Only the x- headers are collected for the exact comparison, while every name, the services'
    // own included, must already be lower case.
    if (name.starts_with("x-")) ours.emplace_back(name, value);
    EXPECT_EQ(name, ascii_lower(name));
  }
  // The services send them in key order (X-Delete, X-Empty, X-Latin, X-Many, X-Plain, X-Tab,
  // x-many): the values of one name come together, where the name first appeared.
  EXPECT_EQ(ours,
            (http::Headers{
                {"x-empty", ""}, {"x-many", "1"}, {"x-many", "2"}, {"x-plain", "visible text ~"}, {"x-tab", "a\tb"}}));
  // The body "ok" is two bytes long.
  EXPECT_EQ(header(response, "content-length"), "2");
  // What the page receives is valid JSON text.
  EXPECT_NO_THROW(response.to_json().dump());
}

// One case: the Content-Type the services send, the raw body bytes, and the UTF-8 text the page
// must receive.
struct BodyCase {
  std::optional<std::string> content_type;  // none: no Content-Type
  std::string bytes;
  std::string text;
};

TEST_F(ProxyAgainstLocalServices, BodiesAreDecodedByTheirCharsetOrTheirByteOrderMark) {
  using namespace std::string_literals;
  auto launcher = start_launcher();
  // The cases cover a charset label, a quoted label, labels the proxy cannot use, no Content-Type
  // at all with bytes that are not valid UTF-8, and byte order marks that win over the declared
  // charset.
  const BodyCase cases[] = {
      {"text/plain; charset=windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"text/html; charset=\"KOI8-R\"", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"text/plain;charset=latin1", "caf\xE9 \x80", "café €"},
      {"application/json; charset=shift_jis", "\x82\xA0", "あ"},
      {"application/json", "{\"a\":\"\xC3\xA9\"}", "{\"a\":\"é\"}"},
      {"text/plain; charset=no-such-label", "\xC3\xA9", "é"},
      {std::nullopt, "\xC3\xA9", "é"},
      {std::nullopt, "bad \xC3( \xFF", "bad \uFFFD( \uFFFD"},
      {"text/plain; charset=windows-1251", "\xFF\xFE\x1F\x04\x40\x04"s, "Пр"},
      {"text/plain; charset=utf-8", "\xFE\xFF\x04\x1F"s, "П"},
      {"text/plain; charset=utf-16be", "\xEF\xBB\xBF\xC3\xA9", "é"},
      {"text/plain; charset=utf-16le", "\x1F\x04"s, "П"},
      {"text/plain; charset=iso-2022-kr", "anything", "\uFFFD"},
      // A Content-Type that is not plain text is not read for a charset.
      {"text/plain; charset=windows-1251; x=\u00e9", "\xC3\xA9", "é"},
  };
  int n = 0;
  for (const BodyCase& c : cases) {
    // Each case gets its own path (body-0, body-1 and so on), so every rule answers exactly one
    // call.
    const std::string path = "/" + id_ + "/body-" + std::to_string(n++);
    // The body goes to the services as base64 so that any bytes, not only valid UTF-8, survive
    // inside the JSON rule.
    Json answer{{"status", 200}, {"body_base64", base64(c.bytes, sodium_base64_VARIANT_ORIGINAL)}};
    if (c.content_type) answer["headers"] = {{"Content-Type", *c.content_type}};
    respond(path, answer);
    auto response = answered(*launcher, ApiRequest{"GET", path, {}, std::nullopt});
    EXPECT_EQ(response.body, c.text) << c.content_type.value_or("(no Content-Type)") << " "
                                     << ::testing::PrintToString(c.bytes);
  }
}

// Error statuses come back as ordinary answers with their body and headers, not as failed calls.
TEST_F(ProxyAgainstLocalServices, ErrorStatusesAreAnswersWithTheirBodies) {
  auto launcher = start_launcher();
  // No route and no rule answer this path, so the API itself answers 404 with its own error body.
  auto missing = answered(*launcher, ApiRequest{"GET", "/" + id_ + "/missing", {}, std::nullopt});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Json::parse(missing.body).value("code", ""), "not_found") << missing.body;
  add_fault(
      {{"service", "api"}, {"path", api_path_ + "/" + id_ + "/broken"}, {"fault", "server_error"}, {"status", 500}});
  auto broken = answered(*launcher, ApiRequest{"POST", "/" + id_ + "/broken", {}, "{}"});
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(Json::parse(broken.body).value("code", ""), "internal_error") << broken.body;
  add_fault(
      {{"service", "api"}, {"path", api_path_ + "/" + id_ + "/busy"}, {"fault", "rate_limited"}, {"retry_after", 30}});
  auto busy = answered(*launcher, ApiRequest{"GET", "/" + id_ + "/busy", {}, std::nullopt});
  EXPECT_EQ(busy.status, 429);
  // The Retry-After header of a 429 reaches the page unchanged.
  EXPECT_EQ(header(busy, "retry-after"), "30");
}

TEST_F(ProxyAgainstLocalServices, MethodsAreSentAsGivenAndInvalidOnesSendNothing) {
  auto launcher = start_launcher();
  respond("/" + id_ + "/*", {{"status", 200}, {"body", "done"}});
  // Any method made of valid token characters is sent as given, the uncommon PROPFIND included.
  for (std::string method : {"PATCH", "DELETE", "PUT", "OPTIONS", "PROPFIND"}) {
    auto response = answered(*launcher, ApiRequest{method, "/" + id_ + "/" + method, {}, std::nullopt});
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.body, "done") << method;
  }
  // An empty method, a space, a CRLF or a slash makes the call fail with "unexpected" before
  // anything is sent.
  for (std::string method : {"", "GE T", "GET\r\n", "GET/"}) {
    auto response = call(*launcher, ApiRequest{method, "/" + id_ + "/invalid", {}, std::nullopt});
    ASSERT_FALSE(response.ok()) << ::testing::PrintToString(method);
    EXPECT_EQ(response.error().code(), "unexpected");
  }
  auto sent = everything_sent_before_marker(*launcher);
  std::vector<std::string> methods;
  for (const auto& entry : sent) methods.push_back(entry.value("method", ""));
  // The log holds the five valid methods in order and none of the invalid ones.
  EXPECT_EQ(methods, (std::vector<std::string>{"PATCH", "DELETE", "PUT", "OPTIONS", "PROPFIND"}));
}

TEST_F(ProxyAgainstLocalServices, HeadIsARealHeadRequestWithAnEmptyBody) {
  auto launcher = start_launcher();
  // The answer announces a body it does not send, as HEAD answers do; a client that waited for
  // those bytes would end in a time-out.
  respond(
      "/" + id_ + "/head",
      {{"method", "HEAD"}, {"status", 200}, {"body", "twelve bytes"}, {"headers", {{"Content-Type", "text/plain"}}}});
  auto response = answered(*launcher, ApiRequest{"HEAD", "/" + id_ + "/head", {}, std::nullopt});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  // The Content-Length that was announced is passed on even though no body came with it.
  EXPECT_EQ(header(response, "content-length"), "12");
  // A body the page gave a HEAD is not sent, and the call is answered.
  auto with_body = answered(*launcher, ApiRequest{"HEAD", "/" + id_ + "/head", {}, "a body"});
  EXPECT_EQ(with_body.status, 200);
  auto sent = api_entries("/" + id_ + "/head", 2);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& entry : sent) {
    EXPECT_EQ(entry["method"], "HEAD");
    // Neither HEAD went out with a Content-Length, not even the one the page gave a body.
    EXPECT_FALSE(entry["headers"].contains("content-length")) << entry;
  }
}

TEST_F(ProxyAgainstLocalServices, BodyThatBreaksOffIsANetworkError) {
  auto launcher = start_launcher();
  // The rule is tied to this test's query on the public status path, so no sign-in is needed and
  // other tests' status calls are not broken off.
  add_fault({{"service", "api"},
             {"path", api_path_ + "/launcher/status"},
             {"query", "*drop=" + id_},
             {"fault", "drop"},
             {"after", 10}});
  auto dropped = call(*launcher, ApiRequest{"GET", "/launcher/status?channel=stable&drop=" + id_, {}, std::nullopt});
  ASSERT_FALSE(dropped.ok()) << dropped->status;
  // An answer cut off partway fails the call; the page does not get a partial body.
  EXPECT_EQ(dropped.error().code(), "network_error");
}

TEST_F(ProxyAgainstLocalServices, ACallInFlightHoldsNoLockThatOtherCallsWaitFor) {
  auto launcher = start_launcher();
  sign_in(*launcher);
  // The answer's head is held back for a while; the body (far below `after`) is not.
  add_fault({{"service", "api"},
             {"path", api_path_ + "/" + id_ + "/slow"},
             {"fault", "stall"},
             {"before_head", true},
             {"seconds", 10},
             {"after", 1 << 20},
             {"times", 1}});
  // The stalled call runs on its own thread so that this thread can send another call through the
  // same session while the first is still waiting.
  auto slow = std::async(std::launch::async, [&] {
    return call(*launcher, ApiRequest{"GET", "/" + id_ + "/slow", {}, std::nullopt});
  });
  // The stall rule is used up once the stalled call has reached the server.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // Polls the rule list until the stall rule is gone, which means the stalled request has reached
  // the server; after 20 seconds it goes on anyway so the test cannot hang.
  for (;;) {
    bool waiting = false;
    const Json rules = admin("GET", "/internal/faults");
    for (const auto& rule : rules["faults"]) {
      waiting = waiting || rule.value("path", "") == api_path_ + "/" + id_ + "/slow";
    }
    if (!waiting || std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(50ms);
  }
  // Sent while the first call is still held, this one must finish on its own.
  auto me = answered(*launcher, ApiRequest{"GET", "/me?while-slow=" + id_, {}, std::nullopt});
  EXPECT_EQ(me.status, 200);
  // A zero wait that finds the stalled call still pending shows "/me" did not wait for it.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the other call waited for the stalled one";
  auto slow_answer = slow.get();
  ASSERT_TRUE(slow_answer.ok()) << slow_answer.error().code();
  // Once the stall ends the request reaches the API, which has no route for it and answers 404.
  EXPECT_EQ(slow_answer->status, 404);
}

}  // namespace
}  // namespace quillmor::app::commands
