#include "account/authorize_url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillmor::account {
namespace {

account::Pkce sample_pkce() {
  return {.verifier = std::string(43, 'v'),
          .challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
          .state = "st-_ate" + std::string(36, 'S')};
}

config::Config config_with_site(std::string_view site) {
  auto config =
      config::from_settings("staging", "https://127.0.0.1:47801", "https://127.0.0.1:47802/v1/quillmor", site);
  EXPECT_TRUE(config.ok()) << site;
  return std::move(config).value();
}

TEST(AuthorizeUrl, CarriesTheSixPairsInOrderWithTheRedirectFormEncoded) {
  auto pkce = sample_pkce();
  auto url = authorize_url(config_with_site("https://127.0.0.1:47803"), "http://127.0.0.1:51234/callback", pkce);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(),
            "https://127.0.0.1:47803/launcher/authorize?response_type=code&client_id=launcher"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A51234%2Fcallback"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state=" +
                pkce.state);
  auto pairs = url::form_decode(*url->query());
  std::vector<std::pair<std::string, std::string>> expected = {{"response_type", "code"},
                                                               {"client_id", "launcher"},
                                                               {"redirect_uri", "http://127.0.0.1:51234/callback"},
                                                               {"code_challenge", pkce.challenge},
                                                               {"code_challenge_method", "S256"},
                                                               {"state", pkce.state}};
  EXPECT_EQ(pairs, expected);
}

TEST(AuthorizeUrl, StaysBelowTheSitePath) {
  auto url =
      authorize_url(config_with_site("https://site.example/portal/"), "http://127.0.0.1:1/callback", sample_pkce());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), "/portal/launcher/authorize");
}

TEST(AuthorizeUrl, NothingWhenThePathCannotBeJoined) {
  config::Config config = config_with_site("https://127.0.0.1:47803");
  auto opaque = url::Url::parse("data:text/plain,site");
  ASSERT_TRUE(opaque.ok());
  config.site_url = std::move(opaque).value();
  EXPECT_FALSE(authorize_url(config, "http://127.0.0.1:1/callback", sample_pkce()));
}

}  // namespace
}  // namespace quillmor::account
