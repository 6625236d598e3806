#include "app/commands/window.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "base/config/config.h"
#include "support/fake_app_handle.h"

namespace quillmor::app::commands {
namespace {

using Ops = std::vector<std::string>;

// What the game's watcher does when the process ends: the process id goes first, then the flag
// is taken. True: the window was hidden for the game, so a clean exit quits the launcher and any
// other exit brings the window back.
bool game_ends(game::Game& game) {
  game.running.set(std::nullopt);
  return game.hidden.exchange(false);
}

class WindowTest : public ::testing::Test {
 protected:
  testing::FakeAppHandle app;
  game::Game game;
};

TEST_F(WindowTest, FocusClearsTheFlagAndBringsTheWindowForwardOnTheMainThread) {
  game.hidden = true;
  std::thread task([this] { focus_main_window(app, game); });
  task.join();
  // Nothing of it happens off the main thread.
  EXPECT_TRUE(app.main->operations().empty());
  app.run_posted();
  EXPECT_FALSE(game.hidden);
  EXPECT_EQ(app.main->operations(), (Ops{"unminimize", "show", "set_focus"}));
}

TEST_F(WindowTest, FocusTriesEveryStepEvenWhenTheyFail) {
  app.main->fail_all(true);
  focus_main_window(app, game);
  app.run_posted();
  EXPECT_EQ(app.main->operations(), (Ops{"unminimize", "show", "set_focus"}));
}

TEST_F(WindowTest, FocusWithoutAWindowStillClearsTheFlag) {
  app.main = nullptr;
  game.hidden = true;
  focus_main_window(app, game);
  app.run_posted();
  EXPECT_FALSE(game.hidden);
}

TEST_F(WindowTest, CloseWithoutAGameGoesAheadAndLeavesNoFlag) {
  EXPECT_FALSE(hide_while_playing(app, game));
  EXPECT_FALSE(game.hidden);
  EXPECT_TRUE(app.main->operations().empty());
}

TEST_F(WindowTest, CloseDuringPlayHidesTheWindowAndTheGamesEndSeesIt) {
  game.running.set(4242);
  EXPECT_TRUE(hide_while_playing(app, game));
  EXPECT_TRUE(game.hidden);
  EXPECT_EQ(app.main->operations(), Ops{"hide"});
  EXPECT_TRUE(game_ends(game));
  EXPECT_FALSE(game.hidden);
}

TEST_F(WindowTest, CloseDuringPlayIsCancelledEvenWhenTheWindowCannotBeHidden) {
  game.running.set(4242);
  app.main->fail_all(true);
  EXPECT_TRUE(hide_while_playing(app, game));
  app.main = nullptr;
  EXPECT_TRUE(hide_while_playing(app, game));
  EXPECT_TRUE(game.hidden);
}

TEST_F(WindowTest, AGameThatEndsWhileTheCloseLooksForItLeavesNoHiddenWindowAndNoStaleFlag) {
  game.running.set(4242);
  bool closed = true;
  // Hold the process slot, so that the close stops right at its look for the game.
  std::optional<game::RunningProcess::Guard> slot;
  slot.emplace(game.running.lock());
  std::thread close([&] { closed = hide_while_playing(app, game); });
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!game.hidden && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  ASSERT_TRUE(game.hidden) << "the flag must go up before the look at the process";
  // The game ends right now, before the close gets its look: the id goes, then the flag.
  **slot = std::nullopt;
  const bool exit_saw_flag = game.hidden.exchange(false);
  slot.reset();
  close.join();

  // The game's end knew of the close (a clean exit quits, as the user asked); the close found
  // no game and went ahead; the window was never hidden.
  EXPECT_TRUE(exit_saw_flag);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(app.main->operations().empty());
  EXPECT_FALSE(game.hidden);
  // A later game that ends cleanly with the window in view must not quit the launcher.
  game.running.set(4343);
  EXPECT_FALSE(game_ends(game));
}

TEST_F(WindowTest, RacingCloseAndGameEndAlwaysAgreeOnTheWindow) {
  for (int round = 0; round < 2000; ++round) {
    testing::FakeAppHandle fresh;
    game::Game racing;
    racing.running.set(1);
    std::atomic<int> ready{0};
    bool exit_saw_flag = false;
    std::thread watcher([&] {
      ++ready;
      while (ready < 2) {
      }
      exit_saw_flag = game_ends(racing);
    });
    ++ready;
    while (ready < 2) {
    }
    bool hidden_window = hide_while_playing(fresh, racing);
    watcher.join();
    // A window hidden for a game that has ended must be known to the game's end, which either
    // quits the launcher or brings the window back.
    if (hidden_window) {
      ASSERT_TRUE(exit_saw_flag) << "round " << round;
    }
    // And no flag outlives both.
    ASSERT_FALSE(racing.hidden) << "round " << round;
  }
}

}  // namespace
}  // namespace quillmor::app::commands
