/*
 * Tests UrlPolicy. create takes the CDN URL and the local flag and keeps a normalized base, and
 * check decides which download URLs are allowed. The helpers parsed and policy_for record a test
 * failure when their input is refused.
 */
#include "release/url_policy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmor::release::schema {
namespace {

url::Url parsed(std::string_view text) {
  auto url = url::Url::parse(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

UrlPolicy policy_for(std::string_view cdn, bool local = false) {
  auto policy = UrlPolicy::create(parsed(cdn), local);
  EXPECT_TRUE(policy) << cdn;
  return *policy;
}

TEST(UrlPolicyCreate, HttpsAnywhereAndPlainHttpOnlyOnLoopbackNamesInTheLocalEnvironment) {
  struct Case {
    const char* cdn;
    bool local;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://cdn.example", false, true},   {"https://127.0.0.1:47801", false, true},
      {"http://127.0.0.1:8080", true, true},  {"http://localhost:1", true, true},
      {"http://localhost", true, true},       {"http://127.0.0.1:8080", false, false},
      {"http://127.0.0.2:8080", true, false},  // other loopback addresses never
      {"http://[::1]:8080", true, false},     {"http://cdn.example", true, false},
      {"ftp://127.0.0.1", true, false},
  };
  for (const Case& c : cases) {
    auto policy = UrlPolicy::create(parsed(c.cdn), c.local);
    EXPECT_EQ(policy.ok(), c.accepted) << c.cdn << " local=" << c.local;
    if (!policy) {
      EXPECT_EQ(policy.error(), ManifestError::invalid("CDN " + parsed(c.cdn).href() + " is not allowed"));
    }
  }
}

TEST(UrlPolicyCreate, TheBaseIsTheCdnUrlWithoutTrailingSlashes) {
  EXPECT_EQ(policy_for("https://cdn.example").base(), "https://cdn.example");
  EXPECT_EQ(policy_for("https://CDN.example:443/").base(), "https://cdn.example");
  EXPECT_EQ(policy_for("https://cdn.example/quillmor//").base(), "https://cdn.example/quillmor");
}

// A URL is allowed on the CDN's own scheme, host (in any letter case) and port with no user info,
// or over https on port 443 to one of the listed vendor hosts. Host-suffix tricks, a host name
// inside the path, the bare parent domain, and schemeless or relative text are refused. An
// accepted URL comes back parsed; a refusal's message repeats the original text.
TEST(UrlPolicyCheck, TheCdnOriginOrPlainHttpsOnTheVendorHosts) {
  const UrlPolicy policy = policy_for("https://cdn.example:8443");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://cdn.example:8443/v1/files/a.jar", true},
      {"https://CDN.EXAMPLE:8443/x", true},
      {"https://cdn.example/x", false},  // another port is another origin
      {"http://cdn.example:8443/x", false},
      {"https://user@cdn.example:8443/x", false},
      {"https://:secret@cdn.example:8443/x", false},
      {"https://resources.download.minecraft.net/ab/abcdef", true},
      {"https://libraries.minecraft.net/a.jar", true},
      {"https://piston-meta.mojang.com/v1/packages/x.json", true},
      {"https://piston-data.mojang.com/v1/objects/x/client.jar", true},
      {"https://Libraries.Minecraft.NET:443/a.jar", true},
      {"https://libraries.minecraft.net:444/a.jar", false},
      {"http://libraries.minecraft.net/a.jar", false},
      {"https://user:pw@libraries.minecraft.net/a.jar", false},
      {"https://libraries.minecraft.net.evil.example/a.jar", false},
      {"https://evil.example/libraries.minecraft.net", false},
      {"https://minecraft.net/a.jar", false},
      {"libraries.minecraft.net/a.jar", false},
      {"", false},
      {"/v1/files/a.jar", false},
  };
  for (const auto& [text, allowed] : cases) {
    auto checked = policy.check(text);
    EXPECT_EQ(checked.ok(), allowed) << text;
    if (checked) {
      EXPECT_EQ(checked->href(), parsed(text).href());
    } else {
      EXPECT_EQ(checked.error(), ManifestError::invalid("URL is not allowed: " + text)) << text;
    }
  }
}

// The limit is inclusive: 2048 bytes pass and 2049 fail.
TEST(UrlPolicyCheck, TextOfMoreThan2048BytesIsRefusedBeforeParsing) {
  const UrlPolicy policy = policy_for("https://cdn.example");
  const std::string prefix = "https://cdn.example/";
  const std::string exact = prefix + std::string(2048 - prefix.size(), 'a');
  ASSERT_EQ(exact.size(), 2048u);
  EXPECT_TRUE(policy.check(exact));
  EXPECT_FALSE(policy.check(exact + "a"));
}

TEST(UrlPolicyCheck, TheLocalCdnOriginIsAllowedOverHttp) {
  const UrlPolicy policy = policy_for("http://127.0.0.1:47801", true);
  EXPECT_TRUE(policy.check("http://127.0.0.1:47801/v1/files/a"));
  EXPECT_FALSE(policy.check("http://localhost:47801/v1/files/a"));
  EXPECT_FALSE(policy.check("http://127.0.0.1:47802/v1/files/a"));
}

}  // namespace
}  // namespace quillmor::release::schema
