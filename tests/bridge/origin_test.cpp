/*
 * Checks that is_app_origin accepts only URLs with the quillmor scheme and an authority of exactly
 * localhost, with no port or user part, and that app_url builds such URLs.
 */
#include "bridge/origin.h"

#include <gtest/gtest.h>

namespace quillmor::bridge {
namespace {

TEST(AppOrigin, OnlyThePagesOwnOriginCounts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"quillmor://localhost/index.html", true},
      {"quillmor://localhost/assets/index-x.js?v=1#top", true},
      {"quillmor://localhost", true},
      {"quillmor://localhost:80/index.html", false},
      {"quillmor://user@localhost/index.html", false},
      {"quillmor://evil/index.html", false},
      {"quillmor://localhost.evil/index.html", false},
      // The browser keeps this host as written, so it is another origin.
      {"quillmor://local%68ost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://127.0.0.1:47802/v1/quillmor/me", false},
      {"about:blank", false},
      {"data:text/html,<script>1</script>", false},
      {"quillmor:/index.html", false},
      {"", false},
  };
  // Only the authority decides: any path, query or fragment after localhost still counts, while a
  // single slash after the scheme leaves no authority and is refused.
  for (const auto& [uri, same] : cases) EXPECT_EQ(is_app_origin(uri), same) << uri;
}

TEST(AppOrigin, PageUrls) {
  EXPECT_EQ(app_url("index.html"), "quillmor://localhost/index.html");
  // A leading slash in the path is not doubled.
  EXPECT_EQ(app_url("/index.html"), "quillmor://localhost/index.html");
  EXPECT_TRUE(is_app_origin(app_url("index.html")));
}

}  // namespace
}  // namespace quillmor::bridge
