#include "app/commands/api_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmor::app::commands {
namespace {

using namespace std::string_literals;

config::Config test_config() {
  auto config = config::from_settings("staging", "https://cdn.example:47801", "https://api.example:47802/v1/quillmor",
                                      "https://site.example:47803");
  EXPECT_TRUE(config.ok());
  return std::move(config).value();
}

struct PathCase {
  std::string_view path;
  std::optional<std::string_view> url;  // none: refused
  bool is_public = false;
};

TEST(ApiRequestPath, ConfinesPathsToTheApi) {
  const config::Config config = test_config();
  const PathCase cases[] = {
      {"/me", "https://api.example:47802/v1/quillmor/me"},
      {"/game/launch", "https://api.example:47802/v1/quillmor/game/launch"},
      {"/", "https://api.example:47802/v1/quillmor/"},
      {"/me?x=1&y=%2F", "https://api.example:47802/v1/quillmor/me?x=1&y=%2F"},
      {"/a/../me", "https://api.example:47802/v1/quillmor/me"},
      // Only what lies below the API base counts for the prefixes.
      {"/oauth", "https://api.example:47802/v1/quillmor/oauth"},
      {"/internal", "https://api.example:47802/v1/quillmor/internal"},
      {"/me/oauth/token", "https://api.example:47802/v1/quillmor/me/oauth/token"},
      // The launcher status, and only it, goes without a token.
      {"/launcher/status", "https://api.example:47802/v1/quillmor/launcher/status", true},
      {"/launcher/status?channel=stable", "https://api.example:47802/v1/quillmor/launcher/status?channel=stable", true},
      {"/launcher/./status", "https://api.example:47802/v1/quillmor/launcher/status", true},
      {"/launcher/status/", "https://api.example:47802/v1/quillmor/launcher/status/"},
      {"/launcher/statuses", "https://api.example:47802/v1/quillmor/launcher/statuses"},
      {"/launcher", "https://api.example:47802/v1/quillmor/launcher"},
      // The token endpoints and internal paths.
      {"/oauth/token", std::nullopt},
      {"/oauth/revoke", std::nullopt},
      {"/oauth/", std::nullopt},
      {"/internal/", std::nullopt},
      {"/internal/faults", std::nullopt},
      {"/me/../oauth/token", std::nullopt},
      {"/./oauth/token", std::nullopt},
      // An empty segment, whether written or left by dot segments.
      {"/.//oauth/token", std::nullopt},
      {"/x/..//internal/faults", std::nullopt},
      {"/me//x", std::nullopt},
      {"/me/", "https://api.example:47802/v1/quillmor/me/"},
      {"/oa\tuth/token", std::nullopt},  // URL parsing drops tabs and line feeds
      {"/internal\n/faults", std::nullopt},
      // Escapes, and what URL parsing escapes.
      {"/%2e%2e/oauth/token", std::nullopt},
      {"/a/%2e%2e/oauth/token", std::nullopt},
      {"/oauth%2Ftoken", std::nullopt},
      {"/me%2Fx", std::nullopt},
      {"/%2e", "https://api.example:47802/v1/quillmor/"},  // a dot segment, resolved
      {"/me x", std::nullopt},
      {"/m\x01"
       "e",
       std::nullopt},
      {"/\xD0\xBC\xD0\xB5", std::nullopt},
      {"/me\"", std::nullopt},
      // Paths that leave the API base or cannot be joined below it.
      {"/..", std::nullopt},
      {"/../x", std::nullopt},
      {"/../../internal/faults", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"", std::nullopt},
      {"me", std::nullopt},
      {"?x=1", std::nullopt},
      {"//evil.example/me", std::nullopt},
      {"\\me", std::nullopt},
      {"/\\evil.example/me", std::nullopt},
      {"/me\\..\\..\\x", std::nullopt},
      {"/me\xFF", std::nullopt},
  };
  for (const PathCase& c : cases) {
    auto proxied = proxied_url(config, c.path);
    if (!c.url) {
      EXPECT_FALSE(proxied) << ::testing::PrintToString(std::string(c.path)) << " gave " << proxied->url.href();
      continue;
    }
    ASSERT_TRUE(proxied) << ::testing::PrintToString(std::string(c.path));
    EXPECT_EQ(proxied->url.href(), *c.url) << c.path;
    EXPECT_EQ(proxied->is_public, c.is_public) << c.path;
  }
}

TEST(ApiRequestMethod, AnyHttpTokenIsAMethod) {
  for (std::string_view method :
       {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "get", "M-SEARCH", "PROPFIND", "X~!#$%&'*+.^_`|"}) {
    EXPECT_TRUE(is_http_method(method)) << method;
  }
  for (std::string_view method : {"", "GE T", " GET", "GET\r\n", "GET\n", "G\xC3\x89T", "GET/", "GET:", "(GET)"}) {
    EXPECT_FALSE(is_http_method(method)) << ::testing::PrintToString(std::string(method));
  }
  EXPECT_FALSE(is_http_method("GET\0X"s));
}

struct RequestCase {
  std::string_view json;
  std::optional<ApiRequest> request;  // none: refused
};

TEST(ApiRequestRecord, ReadsTheObjectAndTheListForm) {
  const RequestCase cases[] = {
      {R"({"method":"GET","path":"/me","headers":[]})", ApiRequest{"GET", "/me", {}, std::nullopt}},
      {R"({"method":"POST","path":"/x","headers":[["Accept","a"],["accept","b"]],"body":"{}"})",
       ApiRequest{"POST", "/x", {{"Accept", "a"}, {"accept", "b"}}, "{}"}},
      {R"({"method":"PUT","path":"/x","headers":[],"body":null})", ApiRequest{"PUT", "/x", {}, std::nullopt}},
      {R"({"method":"PUT","path":"/x","headers":[],"body":""})", ApiRequest{"PUT", "/x", {}, ""}},
      {R"({"body":"b","headers":[],"path":"/x","method":"m","extra":{"any":[1]}})", ApiRequest{"m", "/x", {}, "b"}},
      {R"(["DELETE","/x",[["X-Requested-With","quillmor"]],null])",
       ApiRequest{"DELETE", "/x", {{"X-Requested-With", "quillmor"}}, std::nullopt}},
      {R"(["POST","/x",[],"body"])", ApiRequest{"POST", "/x", {}, "body"}},
      {R"({"method":"","path":"","headers":[]})", ApiRequest{"", "", {}, std::nullopt}},
      // Refused.
      {R"({"path":"/me","headers":[]})", std::nullopt},
      {R"({"method":"GET","headers":[]})", std::nullopt},
      {R"({"method":"GET","path":"/me"})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":null})", std::nullopt},
      {R"({"method":1,"path":"/me","headers":[]})", std::nullopt},
      {R"({"method":"GET","path":["/me"],"headers":[]})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":{"Accept":"a"}})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":[["Accept"]]})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":[["Accept","a","b"]]})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":[["Accept",1]]})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":[[null,"a"]]})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":["Accept: a"]})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":[],"body":1})", std::nullopt},
      {R"({"method":"GET","path":"/me","headers":[],"body":{}})", std::nullopt},
      {R"(["GET","/me",[]])", std::nullopt},
      {R"(["GET","/me",[],null,null])", std::nullopt},
      {R"([1,"/me",[],null])", std::nullopt},
      {R"("GET /me")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const RequestCase& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.ok()) << c.json;
    auto request = ApiRequest::from_json(*value);
    if (!c.request) {
      EXPECT_FALSE(request.ok()) << c.json;
      continue;
    }
    ASSERT_TRUE(request.ok()) << c.json << ": " << request.error().message;
    EXPECT_EQ(*request, *c.request) << c.json;
  }
}

TEST(ApiRequestRecord, RepeatedKeysAreRefusedByTheStrictReader) {
  EXPECT_FALSE(json::parse(R"({"method":"GET","method":"POST","path":"/me","headers":[]})").ok());
}

TEST(ApiRequestRecord, WritesItsKeysInOrder) {
  EXPECT_EQ(ApiRequest({"POST", "/x?a=1", {{"Content-Type", "text/plain"}}, "hi"}).to_json().dump(),
            R"({"method":"POST","path":"/x?a=1","headers":[["Content-Type","text/plain"]],"body":"hi"})");
  EXPECT_EQ(ApiRequest({"GET", "/me", {}, std::nullopt}).to_json().dump(),
            R"({"method":"GET","path":"/me","headers":[],"body":null})");
  ApiRequest request{"PATCH", "/p", {{"a", "1"}, {"a", "2"}}, "\xC3\xA9"};
  auto again = ApiRequest::from_json(json::parse(request.to_json().dump()).value());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, request);
}

TEST(ApiResponseRecord, WritesCompactJsonInKeyOrderAndReadsItBack) {
  ApiResponse response{
      404, {{"content-type", "application/json"}, {"x-many", "1"}, {"x-many", "2"}}, R"({"code":"not_found"} é)"};
  const std::string text = response.to_json().dump();
  EXPECT_EQ(text, R"({"status":404,"headers":[["content-type","application/json"],["x-many","1"],["x-many","2"]],)"
                  R"("body":"{\"code\":\"not_found\"} é"})");
  auto again = ApiResponse::from_json(json::parse(text).value());
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, response);

  for (std::string_view bad : {R"({"status":65536,"headers":[],"body":""})", R"({"status":-1,"headers":[],"body":""})",
                               R"({"status":200,"headers":[],"body":null})", R"({"status":200,"body":""})",
                               R"({"status":200.5,"headers":[],"body":""})", R"([200,[],""])"}) {
    EXPECT_FALSE(ApiResponse::from_json(json::parse(bad).value()).ok()) << bad;
  }
}

TEST(ApiRequestBuild, PassesOnlyThreeOfThePagesHeadersAndAddsTheToken) {
  const auto url = url::Url::parse("https://api.example:47802/v1/quillmor/me").value();
  ApiRequest request{"POST",
                     "/me",
                     {{"Content-Type", "application/json"},
                      {"ACCEPT", "text/plain"},
                      {"X-Requested-With", "quillmor"},
                      {"Authorization", "Bearer from-the-page"},
                      {"Cookie", "session=1"},
                      {"Host", "evil.example"},
                      {"accept", "*/*"},
                      {"User-Agent", "page"},
                      {"Content-Length", "0"},
                      {"Expect", "100-continue"},
                      {"x-requested-with ", "padded"},
                      {"Accept\r\nX-Injected", "1"}},
                     "{\"a\":1}"};

  http::Request signed_in = build_request("POST", url, request, "token-1");
  EXPECT_EQ(signed_in.method, "POST");
  EXPECT_EQ(signed_in.url, "https://api.example:47802/v1/quillmor/me");
  EXPECT_EQ(signed_in.headers, (http::Headers{{"Content-Type", "application/json"},
                                              {"ACCEPT", "text/plain"},
                                              {"X-Requested-With", "quillmor"},
                                              {"accept", "*/*"},
                                              {"Authorization", "Bearer token-1"}}));
  EXPECT_EQ(signed_in.body, "{\"a\":1}");

  http::Request signed_out = build_request("POST", url, request, std::nullopt);
  EXPECT_EQ(signed_out.headers, (http::Headers{{"Content-Type", "application/json"},
                                               {"ACCEPT", "text/plain"},
                                               {"X-Requested-With", "quillmor"},
                                               {"accept", "*/*"}}));
}

TEST(ApiRequestBuild, AddsNoContentTypeOfItsOwnAndKeepsTheMethodAsGiven) {
  const auto url = url::Url::parse("https://api.example:47802/v1/quillmor/x").value();
  http::Request request = build_request("patch", url, ApiRequest{"patch", "/x", {}, "raw \xFF bytes"}, std::nullopt);
  EXPECT_EQ(request.method, "patch");
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(request.body, "raw \xFF bytes");
  EXPECT_FALSE(request.timeout);

  http::Request get = build_request("GET", url, ApiRequest{"GET", "/x", {}, std::nullopt}, std::nullopt);
  EXPECT_FALSE(get.body);

  // A HEAD goes out without the body the page gave it (the HTTP client refuses a HEAD with one).
  http::Request head = build_request("HEAD", url, ApiRequest{"HEAD", "/x", {}, "ignored"}, std::nullopt);
  EXPECT_EQ(head.method, "HEAD");
  EXPECT_FALSE(head.body);
  http::Request lower = build_request("head", url, ApiRequest{"head", "/x", {}, "kept"}, std::nullopt);
  EXPECT_EQ(lower.body, "kept") << "methods are case-sensitive: head is not HEAD";
}

}  // namespace
}  // namespace quillmor::app::commands
