#include "platform/opener.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "support/url_handler.h"

namespace quillmor::platform {
namespace {

using testing::ChildOptions;
using testing::UrlHandler;

// The opener runs in a child with the handler's private folders as its whole environment, so
// nothing of the user's own desktop is consulted or started.
testing::Finished open_in_child(const UrlHandler& handler, const std::string& url) {
  return testing::run_to_end(
      ChildOptions{testing::helper_program("open_url_peer"), {url}, handler.environment(), std::nullopt}, "");
}

TEST(Opener, HandsTheUrlToTheDefaultHandlerAsOneArgument) {
  UrlHandler handler;
  // Characters a shell would act on must reach the handler untouched.
  const std::string urls[] = {
      "https://127.0.0.1:47803/account",
      "https://127.0.0.1:47803/a;b$(id)%20'x'?q=1&r=%22#f",
  };
  for (const auto& url : urls) {
    auto opened = open_in_child(handler, url);
    EXPECT_EQ(opened.status, 0) << opened.err;
  }
  // The handlers run on their own, so they may finish in either order.
  auto opened = handler.wait_for(2);
  std::sort(opened.begin(), opened.end());
  std::vector<std::string> expected(std::begin(urls), std::end(urls));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

TEST(Opener, FailsWhenThereIsNoHandler) {
  UrlHandler none(false);
  auto opened = open_in_child(none, "https://127.0.0.1:47803/account");
  EXPECT_EQ(opened.status, 3);
  EXPECT_FALSE(opened.err.empty());
}

}  // namespace
}  // namespace quillmor::platform
