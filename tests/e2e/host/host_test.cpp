// quillmor-host from outside: a real process, its line protocol, and a real link handler.

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config.h"
#include "bridge/app_manifest.h"
#include "build_settings.h"
#include "support/child_process.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "support/url_handler.h"

namespace quillmor {
namespace {

using testing::ChildOptions;

// Holds what one host run ended with; `lines` keeps stdout in order, while `by_id` groups it by
// the first word, so an id's answers can be compared without caring how they interleave with other
// ids.
struct HostRun {
  int status;
  std::map<std::string, std::vector<std::string>> by_id;  // "<id>" -> what followed it, per line
  std::vector<std::string> lines;
  std::string err;
};

// Runs quillmor-host with the handler's environment, writes `input` to it, then splits stdout at
// each newline; for example "4 ok null" adds "ok null" under "4", and a line with no space files
// itself whole with an empty rest.
HostRun run_host(const testing::UrlHandler& handler, const std::string& input) {
  auto finished = testing::run_to_end(
      ChildOptions{testing::helper_program("quillmor-host"), {}, handler.environment(), std::nullopt}, input);
  HostRun run{finished.status, {}, {}, finished.err};
  std::istringstream out(finished.out);
  for (std::string line; std::getline(out, line);) {
    run.lines.push_back(line);
    auto space = line.find(' ');
    // substr(0, npos) yields the whole line, so a bare word becomes its own key.
    run.by_id[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return run;
}

// Gives the absolute page URL the host should hand to the browser, or an empty string when the
// path cannot be joined, which then fails the comparison rather than matching.
std::string site_url_of(std::string_view path) {
  auto site = url::Url::parse(build::settings().site_url);
  auto joined = config::join_path(*site, path);
  return joined ? joined->href() : "";
}

TEST(Host, AnswersEveryCallOnceInItsLineProtocolAndEndsWithItsInput) {
  testing::UrlHandler handler;
  auto run = run_host(handler,
                      "1 pause_install {\"paused\":true}\n"
                      "2 set_download_limit {\"bytesPerSecond\":-1}\n"
                      "3 Pause_install {\"paused\":true}\n"
                      "4 open_site {\"path\":\"/account\"}\n"
                      "5 open_site {\"path\":\"account\"}\n"
                      "\n"
                      "wait 10\n"
                      "6 cancel_sign_in\n"
                      "7 install_update {\"version\":\"9.9.9\",\"onProgress\":{\"$channel\":true}}\n"
                      "8 install_update {\"onProgress\":{\"$channel\":true}}\n"
                      "9 discard_crash_report {\"unknown\":1}\n"
                      "10 open_site {not json\n"
                      "11\n");
  EXPECT_EQ(run.status, 0) << run.err;

  // Each stdout line must be either "<id> ok|err|progress <payload>" or "event <name> <payload>";
  // nothing else may reach stdout.
  const std::regex protocol(R"(^(\S+ (ok|err|progress) .+|event \S+ .+)$)");
  for (const auto& line : run.lines) EXPECT_TRUE(std::regex_match(line, protocol)) << line;

  using V = std::vector<std::string>;
  EXPECT_EQ(run.by_id["1"], V{"ok null"});
  ASSERT_EQ(run.by_id["2"].size(), 1u);
  EXPECT_TRUE(run.by_id["2"][0].starts_with("err \"invalid args `bytesPerSecond`")) << run.by_id["2"][0];
  EXPECT_EQ(run.by_id["3"], V{"err \"command Pause_install not found\""});
  EXPECT_EQ(run.by_id["4"], V{"ok null"});
  // The path without a leading slash is refused by the command itself, so it gets an Error object,
  // not a refusal string.
  EXPECT_EQ(run.by_id["5"], V{"err {\"code\":\"unexpected\"}"});
  EXPECT_EQ(run.by_id["6"], V{"ok null"});
  // The command's own failure is an Error object; a refusal is a plain string.
  ASSERT_EQ(run.by_id["7"].size(), 1u);
  EXPECT_TRUE(run.by_id["7"][0].starts_with("err {\"code\":")) << run.by_id["7"][0];
  ASSERT_EQ(run.by_id["8"].size(), 1u);
  EXPECT_TRUE(run.by_id["8"][0].starts_with("err \"invalid args `version`")) << run.by_id["8"][0];
  EXPECT_EQ(run.by_id["9"], V{"ok null"});
  ASSERT_EQ(run.by_id["10"].size(), 1u);
  EXPECT_TRUE(run.by_id["10"][0].starts_with("err \"invalid JSON arguments")) << run.by_id["10"][0];
  EXPECT_EQ(run.by_id["11"], V{"err \"missing command\""});

  // open_site reached the user's default browser with the site page, and only that one.
  EXPECT_EQ(handler.wait_for(1), std::vector<std::string>{site_url_of("/account")});
  // The staging title is only checked in staging builds, on stderr, where the host logs it.
  if (build::settings().environment == "staging") {
    EXPECT_NE(run.err.find("quillmor: host: window main: set_title Quillmor Staging\n"), std::string::npos) << run.err;
  }
}

TEST(Host, OpenSiteWithoutABrowserIsBrowserUnavailable) {
  // Built with false, the handler offers no browser to open the URL.
  testing::UrlHandler none(false);
  auto run = run_host(none, "1 open_site {\"path\":\"/download\"}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.by_id["1"], std::vector<std::string>{"err {\"code\":\"browser_unavailable\"}"});
}

TEST(Host, CreatesNothingInItsDataFolderForCommandsThatStoreNothing) {
  testing::UrlHandler handler;
  auto run = run_host(handler, "1 pause_install {\"paused\":false}\n2 cancel_install {}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  // The host must not create its identifier's folder under the handler's data root when no command
  // stores anything.
  EXPECT_FALSE(std::filesystem::exists(handler.root() / "data" / bridge::app_manifest().identifier));
}

}  // namespace
}  // namespace quillmor
