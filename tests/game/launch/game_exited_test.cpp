/*
 * Runs game_exited over a table of exit codes and hidden flags, each with a fresh fake app, a
 * fresh game and a report store holding one started run. It then checks the app's exit status, the
 * events sent, how often the focus callback ran, the hidden flag and whether a crash report is
 * left pending.
 */
#include "game/launch/game_exited.h"

#include <gtest/gtest.h>

#include "support/fake_app_handle.h"

namespace quillmor::game::launch {
namespace {

game::crash::Run some_run() {
  game::crash::Run run;
  run.game_dir = "/games/quillmor";
  run.started = std::chrono::system_clock::now();
  return run;
}

// Only a clean exit of a hidden game quits the app, with status 0 and no event. A clean visible
// exit just sends "0". A non-zero or missing code is sent as its number or "null", calls the focus
// callback once and keeps the report.
TEST(GameExited, TheExitMatrix) {
  struct Case {
    std::optional<std::int32_t> code;
    bool hidden;
    std::optional<int> quits_with;
    const char* event;  // the payload, or null for none
    bool focuses;
    bool report_left;
  };
  const Case cases[] = {
      {0, true, 0, nullptr, false, false},
      {0, false, std::nullopt, "0", false, false},
      {1, false, std::nullopt, "1", true, true},
      {3, true, std::nullopt, "3", true, true},
      {-1, false, std::nullopt, "-1", true, true},
      {std::nullopt, false, std::nullopt, "null", true, true},
      {std::nullopt, true, std::nullopt, "null", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << (c.code ? std::to_string(*c.code) : "none") << ", hidden "
                                      << c.hidden);
    testing::FakeAppHandle app;
    game::Game game;
    game::crash::CrashReports reports;
    reports.started(some_run());
    game.hidden = c.hidden;
    int focused = 0;
    game_exited(app, game, reports, c.code, [&] { ++focused; });

    EXPECT_EQ(app.exit_status(), c.quits_with);
    if (c.event != nullptr) {
      EXPECT_EQ(app.events(), (std::vector<std::pair<std::string, std::string>>{{"game-exited", c.event}}));
    } else {
      EXPECT_TRUE(app.events().empty());
    }
    EXPECT_EQ(focused, c.focuses ? 1 : 0);
    EXPECT_FALSE(game.hidden.load()) << "every exit clears the flag";
    EXPECT_EQ(reports.pending().has_value(), c.report_left);
  }
}

}  // namespace
}  // namespace quillmor::game::launch
