#include "http/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "async/runtime.h"
#include "base/url/url.h"
#include "http/multipart.h"
#include "http/trust.h"
#include "support/http_test_server.h"
#include "support/loopback_client.h"
#include "support/run_task.h"

namespace quillmor::http {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using testing::HttpTestServer;
using testing::pattern;

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// What a reader got before the body ended: the bytes, and the failure that ended it, if any.
struct Received {
  std::string bytes;
  std::optional<Failure> failure;
};

async::Task<Received> read_to_end(Body body) {
  Received received;
  for (;;) {
    auto piece = co_await body.next();
    if (!piece) {
      received.failure = piece.error();
      co_return received;
    }
    if (!*piece) co_return received;
    received.bytes += **piece;
  }
}

// The request as the echo path saw it.
struct Echo {
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& [key, value] : headers) {
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        found.push_back(value);
      }
    }
    return found;
  }
};

Echo parse_echo(const std::string& text) {
  auto json = nlohmann::json::parse(text);
  Echo echo{json.at("method").get<std::string>(), {}, json.at("body").get<std::string>()};
  for (const auto& pair : json.at("headers")) echo.headers.emplace_back(pair.at(0), pair.at(1));
  return echo;
}

class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = HttpTestServer::start(/*with_http2=*/true).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static const HttpTestServer& server() { return *server_; }

  std::shared_ptr<Client> make_client(ClientOptions options = {}) {
    if (options.extra_ca_file.empty()) options.extra_ca_file = server().ca_file();
    auto client = Client::create(runtime_.executor(), std::move(options));
    if (!client) throw std::runtime_error(client.error().message);
    return *client;
  }

  Result<BufferedResponse, Failure> fetch(Client& client, Request request,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    return testing::run(runtime_, client.fetch(std::move(request), limit));
  }

  Result<Response, Failure> send(Client& client, Request request) {
    return testing::run(runtime_, client.send(std::move(request)));
  }

  Received read(Body body) { return testing::run(runtime_, read_to_end(std::move(body))); }

  async::Runtime runtime_;

 private:
  static inline HttpTestServer* server_ = nullptr;
};

TEST_F(HttpClient, DeliversBodiesWholeOverEachFraming) {
  struct Case {
    std::string url;
    std::size_t size;
    bool declares_length;
  };
  const std::vector<Case> cases = {
      {server().http("/bytes/0"), 0, true},
      {server().http("/bytes/1"), 1, true},
      {server().http("/bytes/700000"), 700000, true},
      {server().http("/bytes/700000?chunked=1"), 700000, false},
      {server().https("/bytes/700000"), 700000, true},
      {server().https("/bytes/700000?chunked=1"), 700000, false},
      {server().h2("/big.bin"), 4 << 20, true},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = fetch(*client, get(c.url));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->head.status, 200u);
    EXPECT_EQ(response->head.url, c.url);
    EXPECT_EQ(response->body.size(), c.size);
    EXPECT_TRUE(response->body == pattern(0, c.size));
    if (c.declares_length) {
      EXPECT_EQ(response->head.content_length(), c.size);
    }
  }
}

TEST_F(HttpClient, ReusesConnectionsAcrossRequests) {
  auto client = make_client();
  auto before = fetch(*client, get(server().http("/connections")));
  ASSERT_TRUE(before) << before.error().message;
  for (int i = 0; i < 5; ++i) {
    auto response = fetch(*client, get(server().http("/bytes/5000")));
    ASSERT_TRUE(response) << response.error().message;
  }
  auto after = fetch(*client, get(server().http("/connections")));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->body, before->body) << "every request after the first should use the first connection";
}

TEST_F(HttpClient, SendsTheCallersHeadersAndNothingOfItsOwn) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    Headers headers;
  };
  const std::vector<Case> cases = {
      {"GET", std::nullopt, {{"X-Test", "1"}}},
      {"POST", std::string("a=1&b=2"), {{"X-Test", "1"}}},
      // Large enough that libcurl would otherwise announce it with "Expect: 100-continue".
      {"POST", std::string(1500000, 'x'), {}},
      {"PUT", std::string("{}"), {{"Content-Type", "application/json"}, {"Accept", "text/plain"}}},
      {"PATCH", std::string("p"), {{"X-Repeated", "one"}, {"X-Repeated", "two"}, {"X-Empty", ""}}},
      {"DELETE", std::nullopt, {}},
      {"FROB", std::nullopt, {}},
  };
  ClientOptions options;
  options.user_agent = "Quillmor-Launcher/0.2.0 (macos; aarch64)";
  auto client = make_client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Request request = get(server().http("/echo"));
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    auto response = fetch(*client, request);
    ASSERT_TRUE(response) << response.error().message;
    Echo echo = parse_echo(response->body);
    EXPECT_EQ(echo.method, c.method);
    EXPECT_EQ(echo.body, c.body.value_or(""));
    EXPECT_EQ(echo.values("User-Agent"), std::vector<std::string>{options.user_agent});
    std::set<std::string> allowed = {"host", "user-agent", "content-length"};
    for (const auto& [name, value] : c.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      allowed.insert(lower);
      auto sent = echo.values(name);
      EXPECT_NE(std::find(sent.begin(), sent.end(), value), sent.end()) << name;
    }
    for (const auto& [name, value] : echo.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      EXPECT_TRUE(allowed.count(lower)) << "added header " << name << ": " << value;
    }
    if (c.method == "PATCH") {
      EXPECT_EQ(echo.values("X-Repeated"), (std::vector<std::string>{"one", "two"}));
      EXPECT_EQ(echo.values("X-Empty"), std::vector<std::string>{""});
    }
  }
}

TEST_F(HttpClient, SendsHeadAsARealHeadRequest) {
  // The peer declares 1000 bytes and sends none: a client waiting for them would time out.
  ClientOptions options;
  options.read_timeout = 2s;
  auto client = make_client(options);
  Request request = get(server().http("/anything"));
  request.method = "HEAD";
  auto response = fetch(*client, request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 200u);
  EXPECT_EQ(response->head.header("x-method"), "HEAD");
  EXPECT_EQ(response->head.content_length(), 1000u);
  EXPECT_EQ(response->body, "");
}

TEST_F(HttpClient, RefusesRequestsThatCouldSplitAHeaderLine) {
  struct Case {
    const char* what;
    Request request;
  };
  auto with_header = [](std::string name, std::string value) {
    Request request;
    request.url = "http://127.0.0.1:1/echo";
    request.headers = {{std::move(name), std::move(value)}};
    return request;
  };
  auto with_method = [](std::string method) {
    Request request;
    request.url = "http://127.0.0.1:1/echo";
    request.method = std::move(method);
    return request;
  };
  std::vector<Case> cases = {
      {"line break in a value", with_header("X-A", "1\r\nX-Injected: 1")},
      {"line feed in a value", with_header("X-A", "1\nX-Injected: 1")},
      {"NUL in a value", with_header("X-A", std::string("1\0 2", 4))},
      {"line break in a name", with_header("X-A\r\nX-Injected", "1")},
      {"colon in a name", with_header("X-A: 1\r\nX-B", "2")},
      {"space in a name", with_header("X A", "1")},
      {"empty name", with_header("", "1")},
      {"empty method", with_method("")},
      {"method with a space", with_method("GET /other HTTP/1.1\r\nX:")},
      {"HEAD with a body",
       [] {
         Request request;
         request.url = "http://127.0.0.1:1/echo";
         request.method = "HEAD";
         request.body = "x";
         return request;
       }()},
      {"URL that is not a URL", get("not a url")},
      {"URL of another scheme", get("ftp://127.0.0.1/file")},
  };
  auto client = make_client();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto response = send(*client, c.request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Builder) << response.error().message;
  }
}

TEST_F(HttpClient, FollowsRedirectsUpToTheLimitAndKeepsOnlyTheFinalHead) {
  ClientOptions options;
  options.max_redirects = 10;
  auto client = make_client(options);

  auto followed = fetch(*client, get(server().http("/redirect/10")));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->head.status, 200u);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->head.url, server().http("/redirect/0"));
  EXPECT_EQ(followed->head.header("X-Final"), "yes");
  EXPECT_EQ(followed->head.header("X-Hop"), std::nullopt);
  EXPECT_EQ(followed->head.header("Location"), std::nullopt);

  auto too_many = fetch(*client, get(server().http("/redirect/11")));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, FailureKind::Redirect);

  auto elsewhere = fetch(*client, get(server().http("/redirect-to?location=ftp://127.0.0.1/x")));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind, FailureKind::Redirect);
}

// As browsers do: after a 303 every method but GET and HEAD becomes GET without a body, after a
// 301 or 302 only POST does, and 307 and 308 keep method and body.
TEST_F(HttpClient, ARedirectChangesTheMethodAndTheBodyOnlyAsItsStatusSays) {
  struct Case {
    unsigned status;
    const char* method;
    std::optional<std::string> body;
    const char* method_after;
    const char* body_after;
  };
  const Case cases[] = {
      {303, "DELETE", std::nullopt, "GET", ""},
      {303, "PUT", "payload", "GET", ""},
      {303, "POST", "payload", "GET", ""},
      {303, "PATCH", "payload", "GET", ""},
      {303, "GET", std::nullopt, "GET", ""},
      {301, "POST", "payload", "GET", ""},
      {302, "POST", "payload", "GET", ""},
      {302, "PUT", "payload", "PUT", "payload"},
      {301, "DELETE", std::nullopt, "DELETE", ""},
      {307, "PUT", "payload", "PUT", "payload"},
      {307, "POST", "payload", "POST", "payload"},
      {308, "PATCH", "payload", "PATCH", "payload"},
      {308, "DELETE", "payload", "DELETE", "payload"},
  };
  ClientOptions options;
  options.max_redirects = 10;
  auto client = make_client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " after " + c.method);
    Request request = get(server().http("/redirect-to?status=" + std::to_string(c.status) + "&location=/echo"));
    request.method = c.method;
    request.body = c.body;
    request.headers = {{"Content-Type", "text/plain"}, {"X-Kept", "yes"}};
    auto response = fetch(*client, request);
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_EQ(response->head.status, 200u);
    Echo echo = parse_echo(response->body);
    EXPECT_EQ(echo.method, c.method_after);
    EXPECT_EQ(echo.body, c.body_after);
    EXPECT_EQ(echo.values("X-Kept"), std::vector<std::string>{"yes"});
    // A request that became GET has no body for a Content-Type to describe.
    const bool became_get = std::string_view(c.method) != "GET" && std::string_view(c.method_after) == "GET";
    EXPECT_EQ(echo.values("Content-Type").empty(), became_get);
  }

  // HEAD stays HEAD.
  Request head = get(server().http("/redirect-to?status=303&location=/echo"));
  head.method = "HEAD";
  auto answered = fetch(*client, head);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->head.header("X-Method"), "HEAD");
}

// A path of the test server that answers `status` with the Location `location`.
std::string redirect_to(unsigned status, std::string_view location) {
  return "/redirect-to?status=" + std::to_string(status) + "&location=" + url::percent_encode_component(location);
}

// A form like a crash report's: an archive and a text part.
MultipartForm report_form() {
  MultipartForm form;
  form.add_file("file", "crash-report.zip", "application/zip", "PK archive bytes");
  form.add_text("comment", "it crashed");
  return form;
}

// That form as it goes on the wire under `boundary`.
std::string report_form_body(const std::string& boundary) {
  return "--" + boundary +
         "\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"crash-report.zip\"\r\n"
         "Content-Type: application/zip\r\n"
         "\r\n"
         "PK archive bytes\r\n"
         "--" +
         boundary +
         "\r\n"
         "Content-Disposition: form-data; name=\"comment\"\r\n"
         "\r\n"
         "it crashed\r\n"
         "--" +
         boundary + "--\r\n";
}

// A form goes on whole wherever a body would, written afresh for the next hop; a POST that
// becomes GET sends no part of it and no Content-Type, to its own origin or to another, which
// never sees the credentials either.
TEST_F(HttpClient, ARedirectCarriesAFormOnlyWhereItKeepsTheMethod) {
  struct Case {
    unsigned status;
    const char* method_after;
  };
  const Case cases[] = {{301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
  const std::string form_type = "multipart/form-data; boundary=";
  ClientOptions options;
  options.max_redirects = 10;
  auto client = make_client(options);
  for (const auto& c : cases) {
    for (bool same_origin : {true, false}) {
      SCOPED_TRACE(std::to_string(c.status) + (same_origin ? " to the same origin" : " to another origin"));
      const std::string location = same_origin ? "/echo" : server().other("/echo");
      Request request = get(server().http(redirect_to(c.status, location)));
      request.method = "POST";
      request.form = report_form();
      request.headers = {{"Authorization", "Bearer secret-token"}, {"X-Kept", "yes"}};
      auto response = fetch(*client, request);
      ASSERT_TRUE(response) << response.error().message;
      ASSERT_EQ(response->head.status, 200u);
      Echo echo = parse_echo(response->body);
      EXPECT_EQ(echo.method, c.method_after);
      EXPECT_EQ(echo.values("X-Kept"), std::vector<std::string>{"yes"});
      const auto types = echo.values("Content-Type");
      if (std::string_view(c.method_after) == "POST") {
        ASSERT_EQ(types.size(), 1u);
        ASSERT_TRUE(types[0].starts_with(form_type)) << types[0];
        EXPECT_EQ(echo.body, report_form_body(types[0].substr(form_type.size())));
      } else {
        EXPECT_EQ(types, std::vector<std::string>{});
        EXPECT_EQ(echo.body, "");
        EXPECT_EQ(echo.values("Content-Length"), std::vector<std::string>{});
      }
      const auto authorization = echo.values("Authorization");
      if (same_origin) {
        EXPECT_EQ(authorization, std::vector<std::string>{"Bearer secret-token"});
      } else {
        EXPECT_EQ(authorization, std::vector<std::string>{});
      }
    }
  }
}

// Followed by the client itself, a request still meets the same limits: so many redirects at
// most, and only to a scheme it may use.
TEST_F(HttpClient, ARequestThatMayChangeOnARedirectMeetsTheSameLimits) {
  ClientOptions options;
  options.max_redirects = 10;
  auto client = make_client(options);
  Request put = get(server().http("/redirect/10"));
  put.method = "PUT";
  put.body = "payload";
  auto followed = fetch(*client, put);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->head.status, 200u);
  EXPECT_EQ(followed->head.url, server().http("/redirect/0"));
  EXPECT_EQ(followed->head.header("X-Hop"), std::nullopt);

  put.url = server().http("/redirect/11");
  auto too_many = fetch(*client, put);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, FailureKind::Redirect);

  put.url = server().http("/redirect-to?status=307&location=ftp://127.0.0.1/x");
  auto elsewhere = fetch(*client, put);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind, FailureKind::Redirect);

  ClientOptions secure = options;
  secure.https_only = true;
  auto https_client = make_client(secure);
  put.url = server().https("/redirect-to?status=307&location=" + server().other("/echo"));
  auto to_plain = fetch(*https_client, put);
  ASSERT_FALSE(to_plain);
  EXPECT_EQ(to_plain.error().kind, FailureKind::Redirect);

  ClientOptions none;
  auto not_following = make_client(none);
  put.url = server().http("/redirect/1");
  auto answered = fetch(*not_following, put);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->head.status, 302u);
}

// One limit over a whole chain of redirects, whichever of them change the method and whoever
// follows the GETs that come of it: ten are followed, the eleventh is refused.
TEST_F(HttpClient, OneRedirectLimitCoversAChainWhoseMethodChanges) {
  struct Case {
    const char* what;
    const char* method;
    std::vector<unsigned> first;  // the statuses of the chain's first redirects, in order
    unsigned then;                // the 302 redirects that follow them
    std::size_t before_get;       // the requests sent with `method`; the rest are GET
    bool arrives;
  };
  const std::vector<Case> cases = {
      {"POST becomes GET at the first redirect", "POST", {303}, 9, 1, true},
      {"POST becomes GET at the first of eleven", "POST", {303}, 10, 1, false},
      {"PUT becomes GET in the middle", "PUT", {307, 307, 307, 303}, 6, 4, true},
      {"PUT becomes GET in the middle of eleven", "PUT", {307, 307, 307, 303}, 7, 4, false},
      {"DELETE becomes GET at the tenth", "DELETE", {308, 308, 308, 308, 308, 308, 308, 308, 308, 303}, 0, 10, true},
      {"DELETE becomes GET at the tenth of eleven",
       "DELETE",
       {308, 308, 308, 308, 308, 308, 308, 308, 308, 303},
       1,
       10,
       false},
  };
  ClientOptions options;
  options.max_redirects = 10;
  auto client = make_client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = "/redirect/" + std::to_string(c.then);
    for (auto status = c.first.rbegin(); status != c.first.rend(); ++status) path = redirect_to(*status, path);
    Request request = get(server().http(path));
    request.method = c.method;
    const std::size_t before = server().http_requests().size();
    auto response = fetch(*client, request);
    const auto requests = server().http_requests();
    EXPECT_EQ(requests.size() - before, 11u);
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, i - before < c.before_get ? c.method : "GET") << "request " << i - before + 1;
    }
    if (c.arrives) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body, "arrived");
    } else if (response) {
      ADD_FAILURE() << "answered " << response->head.status << " from " << response->head.url;
    } else {
      EXPECT_EQ(response.error().kind, FailureKind::Redirect) << response.error().message;
    }
  }
}

// A client whose redirects go to https only sends nothing at all to a Location of another
// scheme, whichever of its hops libcurl follows and whichever the client does, also when the
// request itself is plain (as in a test deployment); a redirect to https is followed from either.
TEST_F(HttpClient, ARedirectOnlyToHttpsSendsNothingToAnotherScheme) {
  testing::HttpPeer plain;  // the Location of another scheme; records whatever reaches it
  struct Case {
    std::string what;
    std::string start;
    bool arrives;
  };
  std::vector<Case> cases;
  for (unsigned status : {301u, 302u, 303u, 307u, 308u}) {
    const std::string code = std::to_string(status);
    cases.push_back({code + " from https to http", server().https(redirect_to(status, plain.url("/echo"))), false});
    cases.push_back({code + " from http to http", server().http(redirect_to(status, plain.url("/echo"))), false});
    cases.push_back({code + " from https to https", server().https(redirect_to(status, "/echo")), true});
    cases.push_back({code + " from http to https", server().http(redirect_to(status, server().https("/echo"))), true});
  }
  ClientOptions options;
  options.max_redirects = 10;
  options.https_redirects_only = true;
  auto client = make_client(options);
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST", "PUT"}) {
      SCOPED_TRACE(c.what + ", " + method);
      Request request = get(c.start);
      request.method = method;
      if (request.method == "POST") request.form = report_form();
      if (request.method == "PUT") request.body = "payload";
      const std::size_t requests_before = plain.requests().size();
      const std::size_t connections_before = plain.connections();
      auto response = fetch(*client, request);
      if (c.arrives) {
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->head.status, 200u);
      } else if (response) {
        ADD_FAILURE() << "answered " << response->head.status << " from " << response->head.url;
      } else {
        EXPECT_EQ(response.error().kind, FailureKind::Redirect) << response.error().message;
      }
      EXPECT_EQ(plain.requests().size(), requests_before);
      EXPECT_EQ(plain.connections(), connections_before);
    }
  }
}

TEST_F(HttpClient, ReturnsRedirectsAsAnswersWhenNotFollowing) {
  auto client = make_client();
  auto response = fetch(*client, get(server().http("/redirect/1")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 302u);
  EXPECT_EQ(response->head.header("location"), "/redirect/0");
  EXPECT_EQ(response->body, "moved");
}

TEST_F(HttpClient, AuthorizationNeverFollowsARedirectToAnotherOrigin) {
  struct Case {
    const char* what;
    std::string start;
    bool keeps_authorization;
    const char* method = "GET";
  };
  const std::vector<Case> cases = {
      {"same origin", server().http("/redirect-to?location=/echo"), true},
      {"another port", server().http("/redirect-to?location=" + server().other("/echo")), false},
      {"https to http", server().https("/redirect-to?location=" + server().other("/echo")), false},
      {"another port, with 307", server().http("/redirect-to?status=307&location=" + server().other("/echo")), false},
      {"same origin, PUT", server().http("/redirect-to?location=/echo"), true, "PUT"},
      {"another port, PUT with 307", server().http("/redirect-to?status=307&location=" + server().other("/echo")),
       false, "PUT"},
      {"https to http, POST with 308", server().https("/redirect-to?status=308&location=" + server().other("/echo")),
       false, "POST"},
  };
  ClientOptions options;
  options.max_redirects = 10;
  auto client = make_client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request request = get(c.start);
    request.method = c.method;
    request.headers = {{"Authorization", "Bearer secret-token"}, {"X-Kept", "yes"}};
    auto response = fetch(*client, request);
    ASSERT_TRUE(response) << response.error().message;
    Echo echo = parse_echo(response->body);
    EXPECT_EQ(echo.values("X-Kept"), std::vector<std::string>{"yes"});
    if (c.keeps_authorization) {
      EXPECT_EQ(echo.values("Authorization"), std::vector<std::string>{"Bearer secret-token"});
    } else {
      EXPECT_TRUE(echo.values("Authorization").empty());
    }
  }
}

// `url` with credentials written into it: "http://user:pass@127.0.0.1:1/path".
std::string with_credentials(std::string_view credentials, const std::string& url) {
  const auto host = url.find("://") + 3;
  return url.substr(0, host) + std::string(credentials) + url.substr(host);
}

// Credentials in a Location go nowhere, whoever follows the hop (libcurl would make Basic
// authorization of them for the next request to the same origin). The request's own
// Authorization goes on to its own origin as on any redirect, and never to another; the caller's
// own URL may still carry credentials for its own request.
TEST_F(HttpClient, CredentialsInALocationNeverBecomeAuthorization) {
  ClientOptions options;
  options.max_redirects = 10;
  auto client = make_client(options);
  for (const char* method : {"GET", "POST"}) {
    for (const char* credentials : {"user:pass@", "user@"}) {
      for (bool same_origin : {true, false}) {
        for (bool own_authorization : {true, false}) {
          SCOPED_TRACE(::testing::Message()
                       << method << " to " << credentials
                       << (same_origin ? " on the same origin" : " on another origin")
                       << (own_authorization ? ", with" : ", without") << " an Authorization of its own");
          const std::string location =
              with_credentials(credentials, same_origin ? server().http("/echo") : server().other("/echo"));
          Request request = get(server().http(redirect_to(307, location)));
          request.method = method;
          if (request.method == "POST") request.body = "payload";
          if (own_authorization) request.headers = {{"Authorization", "Bearer secret-token"}};
          auto response = fetch(*client, request);
          ASSERT_TRUE(response) << response.error().message;
          ASSERT_EQ(response->head.status, 200u);
          Echo echo = parse_echo(response->body);
          EXPECT_EQ(echo.method, method);
          if (own_authorization && same_origin) {
            EXPECT_EQ(echo.values("Authorization"), std::vector<std::string>{"Bearer secret-token"});
          } else {
            EXPECT_EQ(echo.values("Authorization"), std::vector<std::string>{});
          }
        }
      }
    }
  }

  auto own = fetch(*client, get(with_credentials("user:pass@", server().http("/echo"))));
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(parse_echo(own->body).values("Authorization"), std::vector<std::string>{"Basic dXNlcjpwYXNz"});
}

TEST_F(HttpClient, ClassifiesFailuresByWhereTheyHappen) {
  const unsigned closed_port = testing::unused_port();
  struct Case {
    const char* what;
    std::string url;
    bool trust_test_ca;
    std::optional<Milliseconds> read_timeout;
    std::optional<Milliseconds> request_timeout;
    FailureKind kind;
    std::size_t bytes_before;  // of the body, for Body failures
  };
  const std::vector<Case> cases = {
      {"connection refused",
       "http://127.0.0.1:" + std::to_string(closed_port) + "/",
       true,
       {},
       {},
       FailureKind::Request,
       0},
      {"untrusted certificate", server().https("/bytes/10"), false, {}, {}, FailureKind::Request, 0},
      {"no head within the read time-out",
       server().http("/slow-head?delay=3000"),
       true,
       300ms,
       {},
       FailureKind::Request,
       0},
      {"no head within the request's time-out",
       server().http("/slow-head?delay=3000"),
       true,
       {},
       300ms,
       FailureKind::Request,
       0},
      {"stall in the body", server().http("/stall?after=1000&hold=3000"), true, 300ms, {}, FailureKind::Body, 1000},
      {"stall in the body past the request's time-out",
       server().http("/stall?after=1000&hold=3000"),
       true,
       {},
       300ms,
       FailureKind::Body,
       1000},
      {"connection dropped in the body",
       server().http("/drop?send=500&length=1000"),
       true,
       {},
       {},
       FailureKind::Body,
       500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientOptions options;
    options.read_timeout = c.read_timeout;
    std::shared_ptr<Client> client;
    if (c.trust_test_ca) {
      client = make_client(options);
    } else {
      auto plain = Client::create(runtime_.executor(), options);
      ASSERT_TRUE(plain);
      client = *plain;
    }
    Request request = get(c.url);
    request.timeout = c.request_timeout;
    auto response = send(*client, request);
    if (c.kind != FailureKind::Body) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, c.kind) << response.error().message;
      continue;
    }
    ASSERT_TRUE(response) << response.error().message;
    Received received = read(std::move(response->body));
    ASSERT_TRUE(received.failure);
    EXPECT_EQ(received.failure->kind, FailureKind::Body) << received.failure->message;
    EXPECT_TRUE(received.bytes == pattern(0, c.bytes_before)) << received.bytes.size() << " bytes";
  }
}

TEST_F(HttpClient, ReadAllRefusesABodyOverItsLimit) {
  auto client = make_client();
  auto exact = fetch(*client, get(server().http("/bytes/300000")), 300000);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 300000u);
  for (const char* path : {"/bytes/300000", "/bytes/300000?chunked=1"}) {
    auto over = fetch(*client, get(server().http(path)), 299999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, FailureKind::Body);
  }
}

TEST_F(HttpClient, TheReadTimeOutStartsAgainWithEveryPiece) {
  // Ten pieces 100 ms apart take far longer than the time-out, but no wait comes near it.
  ClientOptions options;
  options.read_timeout = 600ms;
  auto client = make_client(options);
  auto response = fetch(*client, get(server().http("/slow?pieces=10&size=1000&delay=100")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_TRUE(response->body == pattern(0, 10000));
}

// A reader that stops asking (the speed limiter, a pause) holds the transfer back; that time is
// not the server's, so it never counts against the read time-out.
async::Task<Received> read_with_a_long_pause(Body body, std::chrono::milliseconds pause) {
  Received received;
  auto first = co_await body.next();
  if (!first || !*first) {
    if (!first) received.failure = first.error();
    co_return received;
  }
  received.bytes = std::move(**first);
  co_await async::sleep(pause);
  Received rest = co_await read_to_end(std::move(body));
  received.bytes += rest.bytes;
  received.failure = rest.failure;
  co_return received;
}

TEST_F(HttpClient, APausedReaderDoesNotRunIntoTheReadTimeOut) {
  struct Case {
    std::string url;
    bool http2;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {server().http("/bytes/4194304"), false, 4 << 20},
      {server().https("/bytes/4194304"), false, 4 << 20},
      {server().h2("/big.bin"), true, 4 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ClientOptions options;
    options.read_timeout = 300ms;
    options.allow_http2 = c.http2;
    auto client = make_client(options);
    auto response = send(*client, get(c.url));
    ASSERT_TRUE(response) << response.error().message;
    Received received = testing::run(runtime_, read_with_a_long_pause(std::move(response->body), 900ms));
    EXPECT_FALSE(received.failure) << received.failure->message;
    EXPECT_EQ(received.bytes.size(), c.size);
    EXPECT_TRUE(received.bytes == pattern(0, c.size));
  }
}

// Holds the reader's strand for a moment while its race is on, so that the timer and a piece
// arriving from the server queue up behind it together. That is the case a careless reader gets
// wrong: the timer wins, and a piece already taken from the transfer is dropped with the loser.
async::Task<void> crowd_the_strand() {
  co_await async::sleep(500us);
  std::this_thread::sleep_for(3ms);
}

// Races every wait for a piece against a short timer, so that many waits are cancelled, some
// just as their piece arrives.
async::Task<Received> read_racing_a_timer(Body body) {
  Received received;
  auto strand = co_await async::asio::this_coro::executor;
  for (;;) {
    async::spawn(strand, crowd_the_strand());
    auto outcome = co_await (body.next() || async::sleep(1ms));
    if (outcome.index() == 1) continue;
    auto& piece = std::get<0>(outcome);
    if (!piece) {
      received.failure = piece.error();
      co_return received;
    }
    if (!*piece) co_return received;
    received.bytes += **piece;
  }
}

// The same with next_into: a cancelled wait leaves the caller's piece as it was.
async::Task<Received> read_into_racing_a_timer(Body body) {
  Received received;
  auto strand = co_await async::asio::this_coro::executor;
  std::string piece = "left from before";
  for (;;) {
    std::string before = piece;
    async::spawn(strand, crowd_the_strand());
    auto outcome = co_await (body.next_into(piece) || async::sleep(1ms));
    if (outcome.index() == 1) {
      if (piece != before) received.failure = Failure{FailureKind::Body, "a cancelled wait changed the piece"};
      continue;
    }
    auto& got = std::get<0>(outcome);
    if (!got) {
      received.failure = got.error();
      co_return received;
    }
    if (!*got) co_return received;
    received.bytes += piece;
  }
}

TEST_F(HttpClient, ACancelledWaitForAPieceLosesNoData) {
  auto client = make_client();
  for (bool into : {false, true}) {
    for (const auto& url : {server().http("/slow?pieces=40&size=1000&delay=5"), server().http("/bytes/2000000")}) {
      SCOPED_TRACE(url + (into ? " (next_into)" : " (next)"));
      auto response = send(*client, get(url));
      ASSERT_TRUE(response) << response.error().message;
      Received received = testing::run(runtime_, into ? read_into_racing_a_timer(std::move(response->body))
                                                      : read_racing_a_timer(std::move(response->body)));
      EXPECT_FALSE(received.failure) << received.failure->message;
      const std::size_t size = url.find("slow") != std::string::npos ? 40000 : 2000000;
      EXPECT_EQ(received.bytes.size(), size);
      EXPECT_TRUE(received.bytes == pattern(0, size));
    }
  }
}

async::Task<int> send_racing_a_timer(std::shared_ptr<Client> client, Request request) {
  auto outcome = co_await (client->send(std::move(request)) || async::sleep(50ms));
  co_return static_cast<int>(outcome.index());
}

TEST_F(HttpClient, ACancelledSendLeavesTheClientUsable) {
  auto client = make_client();
  EXPECT_EQ(testing::run(runtime_, send_racing_a_timer(client, get(server().http("/slow-head?delay=2000")))), 1);
  auto response = fetch(*client, get(server().http("/bytes/10")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, pattern(0, 10));
}

TEST_F(HttpClient, ABodyDroppedOnAnotherThreadAbandonsItsTransfer) {
  auto client = make_client();
  auto response = send(*client, get(server().http("/bytes/16777216")));
  ASSERT_TRUE(response) << response.error().message;
  std::thread([body = std::move(response->body)]() mutable { Body gone = std::move(body); }).join();
  auto next = fetch(*client, get(server().http("/bytes/10")));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->body, pattern(0, 10));
}

TEST_F(HttpClient, DestroyingTheClientEndsItsTransfers) {
  auto client = make_client();
  auto streaming = send(*client, get(server().http("/bytes/16777216")));
  ASSERT_TRUE(streaming) << streaming.error().message;
  // A request still waiting for its head when the client goes.
  auto waited = testing::start(runtime_, client->send(get(server().http("/slow-head?delay=3000"))));
  client.reset();

  auto head = waited.get();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, FailureKind::Request);
  Received received = read(std::move(streaming->body));
  ASSERT_TRUE(received.failure);
  EXPECT_EQ(received.failure->kind, FailureKind::Body);
  EXPECT_TRUE(received.bytes == pattern(0, received.bytes.size()));
}

async::Task<bool> fetch_and_check(std::shared_ptr<Client> client, std::string url, std::size_t size) {
  auto response = co_await client->fetch(get(std::move(url)));
  co_return response && response->body == pattern(0, size);
}

async::Task<bool> fetch_many(std::shared_ptr<Client> client, std::vector<std::string> urls, std::size_t size) {
  using namespace boost::asio::experimental;
  auto executor = co_await async::asio::this_coro::executor;
  std::vector<decltype(async::asio::co_spawn(executor, fetch_and_check(client, urls[0], size), async::asio::deferred))>
      work;
  for (const auto& url : urls) {
    work.push_back(async::asio::co_spawn(executor, fetch_and_check(client, url, size), async::asio::deferred));
  }
  auto [order, errors, results] =
      co_await make_parallel_group(std::move(work)).async_wait(wait_for_all(), async::asio::use_awaitable);
  bool all = true;
  for (std::size_t i = 0; i < results.size(); ++i) all = all && !errors[i] && results[i];
  co_return all;
}

TEST_F(HttpClient, CarriesManyTransfersAtOnce) {
  for (bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    ClientOptions options;
    options.allow_http2 = http2;
    auto client = make_client(options);
    std::vector<std::string> urls;
    for (int i = 0; i < 8; ++i) urls.push_back(http2 ? server().h2("/big.bin") : server().https("/bytes/4194304"));
    EXPECT_TRUE(testing::run(runtime_, fetch_many(client, urls, 4 << 20)));
  }
}

TEST_F(HttpClient, OpensOnlyCloseOnExecSockets) {
  // A game started while a download runs must not inherit its connections.
  auto client = make_client();
  auto plain = send(*client, get(server().http("/bytes/16777216")));
  auto by_name = send(*client, get("http://localhost:" + std::to_string(server().http_port()) + "/bytes/16777216"));
  auto secure = send(*client, get(server().https("/bytes/16777216")));
  ASSERT_TRUE(plain && by_name && secure);
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target.string().rfind("socket:", 0) != 0) continue;
    ++sockets;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_GE(sockets, 3);
}

TEST_F(HttpClient, HttpTwoIsUsedOnlyWhenAllowed) {
  for (bool allowed : {true, false}) {
    ClientOptions options;
    options.allow_http2 = allowed;
    auto client = make_client(options);
    auto response = fetch(*client, get(server().h2("/protocol")));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, allowed ? "HTTP/2.0" : "HTTP/1.1");
  }
}

// Whether `certificate` (a CA's own) verifies against what a client with `trust` accepts, checked
// with OpenSSL the way libcurl's OpenSSL backend loads the same sources.
bool trusted(const Trust& trust, X509* certificate) {
  X509_STORE* store = X509_STORE_new();
  if (!trust.ca_file.empty()) X509_STORE_load_file(store, trust.ca_file.c_str());
  if (!trust.ca_path.empty()) X509_STORE_load_path(store, trust.ca_path.c_str());
  if (trust.bundle) {
    BIO* bio = BIO_new_mem_buf(trust.bundle->data(), static_cast<int>(trust.bundle->size()));
    while (X509* each = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, each);
      X509_free(each);
    }
    BIO_free(bio);
  }
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, certificate, nullptr);
  bool verified = X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return verified;
}

// A root of the system's bundle that is valid today.
X509* system_root() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->cainfo == nullptr) return nullptr;
  FILE* file = std::fopen(info->cainfo, "re");
  if (file == nullptr) return nullptr;
  X509* found = nullptr;
  while (X509* each = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
    if (X509_cmp_current_time(X509_get0_notBefore(each)) < 0 && X509_cmp_current_time(X509_get0_notAfter(each)) > 0) {
      found = each;
      break;
    }
    X509_free(each);
  }
  std::fclose(file);
  return found;
}

TEST_F(HttpClient, TrustsTheExtraCaBesideTheSystemStore) {
  std::unique_ptr<X509, decltype(&X509_free)> root(system_root(), X509_free);
  if (!root) GTEST_SKIP() << "this machine's libcurl names no CA bundle";
  FILE* file = std::fopen(server().ca_file().c_str(), "re");
  ASSERT_NE(file, nullptr);
  std::unique_ptr<X509, decltype(&X509_free)> test_ca(PEM_read_X509(file, nullptr, nullptr, nullptr), X509_free);
  std::fclose(file);
  ASSERT_TRUE(test_ca);

  auto system_only = make_trust("");
  auto with_extra = make_trust(server().ca_file());
  ASSERT_TRUE(system_only && with_extra);
  EXPECT_TRUE(trusted(*system_only, root.get()));
  EXPECT_FALSE(trusted(*system_only, test_ca.get()));
  EXPECT_TRUE(trusted(*with_extra, root.get())) << "the extra CA must not push the system's out";
  EXPECT_TRUE(trusted(*with_extra, test_ca.get()));

  for (const char* unusable : {"/nonexistent/ca.pem", "/etc/hostname"}) {
    ClientOptions options;
    options.extra_ca_file = unusable;
    auto refused = Client::create(runtime_.executor(), options);
    ASSERT_FALSE(refused) << unusable;
    EXPECT_EQ(refused.error().kind, FailureKind::Builder);
  }
}

TEST(HttpStatusLine, NamesTheStandardReason) {
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {200, "200 OK"},        {206, "206 Partial Content"},     {302, "302 Found"},
      {404, "404 Not Found"}, {503, "503 Service Unavailable"}, {599, "599"},
  };
  for (const auto& [status, line] : cases) EXPECT_EQ(status_line(status), line);
}

TEST(HttpHead, ReadsHeadersWithoutRegardToCase) {
  Head head;
  head.headers = {{"content-length", "42"}, {"X-Twice", "a"}, {"x-twice", "b"}};
  EXPECT_EQ(head.header("Content-Length"), "42");
  EXPECT_EQ(head.header("X-TWICE"), "a");
  EXPECT_EQ(head.content_length(), 42u);
  for (const char* bad : {"", "-1", "4 2", "0x10", "99999999999999999999999"}) {
    head.headers = {{"Content-Length", bad}};
    EXPECT_EQ(head.content_length(), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quillmor::http
