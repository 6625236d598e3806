#include "base/config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"

namespace quillmor::config {
namespace {

constexpr const char* kCdn = "https://cdn.example:47801";
constexpr const char* kApi = "https://api.example:47802/v1/quillmor";
constexpr const char* kSite = "https://site.example:47803";

struct Settings {
  std::string environment = "staging";
  std::string cdn = kCdn;
  std::string api = kApi;
  std::string site = kSite;
};

Result<Config, std::string> load(const Settings& s) { return from_settings(s.environment, s.cdn, s.api, s.site); }

url::Url parsed(std::string_view text) {
  auto url = url::Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return std::move(url).value();
}

TEST(Config, BuildsTheRecordFromGoodSettings) {
  auto config = load({.environment = "prod", .cdn = "HTTPS://CDN.example:443", .api = kApi, .site = kSite});
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->environment, Environment::Prod);
  EXPECT_EQ(config->cdn_url.href(), "https://cdn.example/");
  EXPECT_EQ(config->api_url.href(), "https://api.example:47802/v1/quillmor");
  EXPECT_EQ(config->site_url.href(), "https://site.example:47803/");
}

TEST(Config, EnvironmentNames) {
  EXPECT_EQ(name(Environment::Prod), "prod");
  EXPECT_EQ(name(Environment::Staging), "staging");
  EXPECT_EQ(name(Environment::Local), "local");
  for (Environment environment : {Environment::Prod, Environment::Staging, Environment::Local}) {
    auto config = load({.environment = std::string(name(environment))});
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->environment, environment);
  }
}

TEST(Config, LoadUsesTheCompiledInSettings) {
  // Each field from its own setting, as the build was configured: the environment by its name
  // and every endpoint as the URL its text names.
  const build::Settings& s = build::settings();
  Config config = Config::load();
  EXPECT_EQ(name(config.environment), s.environment);
  EXPECT_EQ(config.cdn_url, parsed(s.cdn_url));
  EXPECT_EQ(config.api_url, parsed(s.api_url));
  EXPECT_EQ(config.site_url, parsed(s.site_url));
  EXPECT_NE(config.cdn_url, config.api_url);
}

TEST(Config, BadSettingsGiveTheExactStopMessage) {
  struct Case {
    Settings settings;
    std::string message;
  };
  const std::string tenant33(33, 'a');
  const Case cases[] = {
      // Environment
      {{.environment = ""}, R"(QUILLMOR_ENVIRONMENT: unknown environment "")"},
      {{.environment = "Prod"}, R"(QUILLMOR_ENVIRONMENT: unknown environment "Prod")"},
      {{.environment = "dev"}, R"(QUILLMOR_ENVIRONMENT: unknown environment "dev")"},
      {{.environment = " staging"}, R"(QUILLMOR_ENVIRONMENT: unknown environment " staging")"},
      {{.environment = "staging\n"}, R"(QUILLMOR_ENVIRONMENT: unknown environment "staging\n")"},
      {{.environment = "\x1b[1mprod\\\""}, R"(QUILLMOR_ENVIRONMENT: unknown environment "\u{1b}[1mprod\\\"")"},
      // Values that are not URLs
      {{.cdn = "cdn.example"}, R"(QUILLMOR_CDN_URL: invalid URL "cdn.example": missing scheme (not an absolute URL))"},
      {{.cdn = ""}, R"(QUILLMOR_CDN_URL: invalid URL "": missing scheme (not an absolute URL))"},
      {{.api = "https://"}, R"(QUILLMOR_API_URL: invalid URL "https://": missing host)"},
      {{.api = "https://a:99999/v1/quillmor"},
       R"(QUILLMOR_API_URL: invalid URL "https://a:99999/v1/quillmor": port out of range)"},
      {{.site = "https://a b/"}, R"(QUILLMOR_SITE_URL: invalid URL "https://a b/": forbidden character in host)"},
      {{.site = "https://a\tb c\x01/\"\\"},
       R"(QUILLMOR_SITE_URL: invalid URL "https://a\tb c\u{1}/\"\\": forbidden character in host)"},
      // The API URL's form
      {{.api = "https://api.example/v1/quillmor/extra"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/quillmor/extra"},
      {{.api = "https://api.example/v1/Quillmor"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/Quillmor"},
      {{.api = "https://api.example/v1/q"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/q"},
      {{.api = "https://api.example/v1/" + tenant33},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/" + tenant33},
      {{.api = "https://api.example/v1/quillmor?"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/quillmor?"},
      {{.api = "https://api.example/v1/quillmor?x=1"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/quillmor?x=1"},
      {{.api = "https://api.example/v1/quillmor#"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/quillmor#"},
      {{.api = "https://api.example/v1/quillmor#top"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/quillmor#top"},
      {{.api = "https://api.example/v2/quillmor"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v2/quillmor"},
      {{.api = "https://api.example/V1/quillmor"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/V1/quillmor"},
      {{.api = "https://api.example"}, "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/"},
      {{.api = "https://api.example/v1/"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/"},
      {{.api = "https://api.example/v1//quillmor"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1//quillmor"},
      {{.api = "https://api.example/v1/quill_mor"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/quill_mor"},
      {{.api = "https://api.example/v1/quill%6dor"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/quill%6dor"},
      {{.api = "https://api.example/x/../v1/a b"},
       "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://api.example/v1/a%20b"},
      // The first bad setting in load order is the one reported.
      {{.environment = "nope", .cdn = "x", .api = "y", .site = "z"},
       R"(QUILLMOR_ENVIRONMENT: unknown environment "nope")"},
      {{.cdn = "x", .api = "y", .site = "z"},
       R"(QUILLMOR_CDN_URL: invalid URL "x": missing scheme (not an absolute URL))"},
      {{.api = "y", .site = "z"}, R"(QUILLMOR_API_URL: invalid URL "y": missing scheme (not an absolute URL))"},
      {{.api = "https://a/v2/t2", .site = "z"}, "QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got https://a/v2/t2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto config = load(c.settings);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), c.message);
  }
}

TEST(Config, ApiUrlsOfTheRightForm) {
  const std::string tenant32(32, 'z');
  for (const std::string& api : std::vector<std::string>{
           "https://api.example/v1/quillmor", "https://api.example/v1/quillmor/", "https://api.example/v1/quillmor///",
           "https://api.example/v1/ab", "https://api.example/v1/" + tenant32, "https://api.example/v1/a-1-",
           "HTTPS://API.EXAMPLE/v1/x9", "http://127.0.0.1:8080/v1/local", "ftp://api.example/v1/scheme-not-checked",
           "https://api.example/v1/a/../quillmor", "https://api.example/v1/%2e/quillmor"}) {
    SCOPED_TRACE(api);
    auto config = load({.api = api});
    EXPECT_TRUE(config.ok()) << config.error();
  }
}

TEST(JoinPath, JoinsAbsolutePathsBelowTheBase) {
  struct Case {
    const char* base;
    std::string path;
    std::optional<std::string> joined;
  };
  const Case cases[] = {
      {"https://h:1/v1/t", "/me", "https://h:1/v1/t/me"},
      {"https://h:1/v1/t", "/", "https://h:1/v1/t/"},
      {"https://h:1/v1/t", "/a/../b", "https://h:1/v1/t/b"},
      {"https://h:1/v1/t", "/me?x=1", "https://h:1/v1/t/me?x=1"},
      {"https://h:1/v1/t", "/me?x=1#f", "https://h:1/v1/t/me?x=1#f"},
      {"https://h:1/v1/t", "/?x", "https://h:1/v1/t/?x"},
      {"https://h:1/v1/t", "/a%20b/%2F", "https://h:1/v1/t/a%20b/%2F"},
      {"https://h:1/v1/t", "/a b\"<>", "https://h:1/v1/t/a%20b%22%3C%3E"},
      {"https://h:1/v1/t", "/.", "https://h:1/v1/t/"},
      {"https://h:1/v1/t", "/./x/.", "https://h:1/v1/t/x/"},
      {"https://h:1/v1/t", "/..%2fx", "https://h:1/v1/t/..%2fx"},  // an escaped slash is no separator
      {"https://h:1/v1/t", "/x/%2e%2e/y", "https://h:1/v1/t/y"},
      {"https://h:1/v1/t/", "/me", "https://h:1/v1/t/me"},
      {"https://h:1/v1/t///", "/me", "https://h:1/v1/t/me"},
      {"https://s/", "/account", "https://s/account"},
      {"https://s", "/", "https://s/"},
      {"https://s/", "/%2e%2e/x", "https://s/x"},  // nothing above the root to leave
      // Refused before parsing
      {"https://h:1/v1/t", "", std::nullopt},
      {"https://h:1/v1/t", "me", std::nullopt},
      {"https://h:1/v1/t", "//evil.example/x", std::nullopt},
      {"https://h:1/v1/t", "//", std::nullopt},
      {"https://h:1/v1/t", "/a\\b", std::nullopt},
      {"https://h:1/v1/t", "\\evil", std::nullopt},
      {"https://h:1/v1/t", "/\\evil.example", std::nullopt},
      // Resolved out of the base
      {"https://h:1/v1/t", "/../x", std::nullopt},
      {"https://h:1/v1/t", "/%2e%2e/x", std::nullopt},
      {"https://h:1/v1/t", "/%2E%2E/x", std::nullopt},
      {"https://h:1/v1/t", "/.%2e/x", std::nullopt},
      {"https://h:1/v1/t", "/..", std::nullopt},
      {"https://h:1/v1/t", "/a/../../x", std::nullopt},
      {"https://h:1/v1/t", "/../t2/x", std::nullopt},
      // Parsed as something else or onto another origin
      {"https://h:1/v1/t", "/x\x01", "https://h:1/v1/t/x"},  // trailing controls are trimmed
      {"https://h:1/v1/t?q", "/me", std::nullopt},           // the path lands in the base's query
      {"https://h:1/v1/t#f", "/me", std::nullopt},
      {"mailto:a@b", "/x", std::nullopt},
      {"foo://h/v1/t", "/x", std::nullopt},
      {"https://h:1/v1/t", std::string("/x\xff"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    auto joined = join_path(parsed(c.base), c.path);
    ASSERT_EQ(joined.has_value(), c.joined.has_value()) << (joined ? joined->href() : "none");
    if (joined) {
      EXPECT_EQ(joined->href(), *c.joined);
    }
  }
}

TEST(RelativeTo, GivesThePathStrictlyBelowTheBase) {
  struct Case {
    const char* base;
    const char* url;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"https://h/v1/t", "https://h/v1/t/me", "/me"},
      {"https://h/v1/t", "https://h/v1/t/", "/"},
      {"https://h/v1/t", "https://h/v1/t/x/y?q#f", "/x/y"},
      {"https://h/v1/t", "https://H:443/v1/t/x", "/x"},
      {"https://h/v1/t", "https://u:p@h/v1/t/x", "/x"},
      {"https://h/v1/t/", "https://h/v1/t/x", "/x"},
      {"https://h/v1/t//", "https://h/v1/t//x", "//x"},
      {"https://h/", "https://h/", "/"},
      {"https://h/", "https://h/a", "/a"},
      {"https://h/v1/t", "https://h/v1/t//x", "//x"},
      {"https://h/v1/t", "https://h/v1/t", std::nullopt},
      {"https://h/v1/t", "https://h/v1/tenant2/x", std::nullopt},
      {"https://h/v1/t", "https://h/v1", std::nullopt},
      {"https://h/v1/t", "https://h/", std::nullopt},
      {"https://h/v1/t", "https://h/v1/t%2Fx", std::nullopt},
      {"https://h/v1/t", "https://h/V1/t/x", std::nullopt},
      {"https://h/v1/t", "https://h/v1/T/x", std::nullopt},
      {"https://h/v1/t", "http://h/v1/t/x", std::nullopt},
      {"https://h/v1/t", "https://h:8443/v1/t/x", std::nullopt},
      {"https://h/v1/t", "https://g/v1/t/x", std::nullopt},
      {"https://h/v1/t", "wss://h/v1/t/x", std::nullopt},
      {"foo://h/v1/t", "foo://h/v1/t/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " , " + c.url);
    EXPECT_EQ(relative_to(parsed(c.base), parsed(c.url)), c.rest);
  }
}

}  // namespace
}  // namespace quillmor::config
