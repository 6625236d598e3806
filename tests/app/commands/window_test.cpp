#include "app/commands/window.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Two threads that meet before and after each round of a race, spinning, so that a round costs
// a few microseconds rather than a thread's start. One that waits long (the other lost its
// processor) yields its own.
class Meeting {
 public:
  void meet() {
    const int goal = (arrived_.fetch_add(1) / 2 + 1) * 2;
    for (int spins = 0; arrived_.load() < goal; ++spins) {
      if (spins > 1000) std::this_thread::yield();
    }
  }

 private:
  std::atomic<int> arrived_{0};
};

// Keeps the calling thread on one processor while it lives, where the system allows it. A thread
// that another wakes is often moved to the waker's processor, where the two sides of a race only
// take turns.
class OnOneProcessor {
 public:
  explicit OnOneProcessor([[maybe_unused]] std::optional<int> processor) {
#if defined(__linux__)
    if (!processor || ::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(*processor, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
#endif
  }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;
  ~OnOneProcessor() {
#if defined(__linux__)
    if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
#endif
  }

  // The processor this thread runs on and another it may run on; none where the system does not
  // say.
  static std::optional<std::pair<int, int>> two_processors() {
#if defined(__linux__)
    cpu_set_t allowed;
    const int here = ::sched_getcpu();
    if (here < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
    for (int other = 0; other < CPU_SETSIZE; ++other) {
      if (other != here && CPU_ISSET(other, &allowed)) return std::pair(here, other);
    }
#endif
    return std::nullopt;
  }

 private:
#if defined(__linux__)
  cpu_set_t before_;
  bool pinned_ = false;
#endif
};

void spin_for(std::chrono::nanoseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// The application as the close sees it, noting when the close asks for the window: its last
// step but the hiding, which it takes once it has both looked at the process and raised the flag.
class NotingAppHandle : public testing::FakeAppHandle {
 public:
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    asked = true;
    asked_at = std::chrono::steady_clock::now();
    return FakeAppHandle::window(label);
  }

  std::atomic<bool> asked{false};
  std::atomic<std::chrono::steady_clock::time_point> asked_at;
};

// The time from the slot's release to the close's asking for the window in the last few rounds
// that got that far: its middle value, which a round the scheduler held up does not move.
class TypicalWait {
 public:
  TypicalWait() { recent_.fill(std::chrono::microseconds(10)); }
  void add(std::chrono::nanoseconds wait) { recent_[next_++ % recent_.size()] = wait; }
  std::chrono::nanoseconds typical() const {
    auto sorted = recent_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }

 private:
  std::array<std::chrono::nanoseconds, 9> recent_;
  std::size_t next_ = 0;
};

TEST_F(WindowTest, RacingCloseAndGameEndAlwaysAgreeOnTheWindow) {
  // The close and the game's end race round after round on two threads that stay up, each on a
  // processor of its own. Each round the close finds the process slot held for a moment, as by
  // another look at the game, and sleeps there: woken, it takes its look and leaves the slot by a
  // system call, the longest step of the close. The game's end starts at a share of the time the
  // close took to get past its look in the last rounds, swept from a third to all of it, so that
  // it lands on every step of the close on a fast machine or a slow one. The race goes on until
  // enough rounds had the whole of the game's end fall between the close's look and its asking
  // for the window (on a fault of order, the flag raised after the look, those are the rounds that
  // show it), or until its time is up: on a crowded machine, where the two threads seldom run at
  // once, more rounds would cost much and show little.
  constexpr int kRoundsThatCount = 100;
  constexpr auto kMostTime = std::chrono::milliseconds(500);
  constexpr auto kHold = std::chrono::microseconds(5);
  constexpr int kShares = 32;
  const auto processors = OnOneProcessor::two_processors();
  const OnOneProcessor on_one(processors ? std::optional(processors->first) : std::nullopt);
  NotingAppHandle noting;
  Meeting meeting;
  std::atomic<bool> finished{false};
  std::atomic<bool> hidden_window{false};
  std::thread closer([&] {
    const OnOneProcessor own(processors ? std::optional(processors->second) : std::nullopt);
    while (true) {
      meeting.meet();
      if (finished) return;
      hidden_window = hide_while_playing(noting, game);
      meeting.meet();
    }
  });
  TypicalWait wait;
  std::optional<int> hidden_unknown_to_the_end;
  std::optional<int> flag_outlived_both;
  int counted = 0;
  const auto give_up = std::chrono::steady_clock::now() + kMostTime;
  for (int round = 0; counted < kRoundsThatCount && std::chrono::steady_clock::now() < give_up; ++round) {
    game.running.set(1);
    noting.asked = false;
    std::optional<game::RunningProcess::Guard> slot;
    slot.emplace(game.running.lock());
    meeting.meet();
    spin_for(kHold);
    slot.reset();
    const auto released_at = std::chrono::steady_clock::now();
    const auto typical = wait.typical();
    spin_for(typical / 3 + typical * 2 / 3 * (round % kShares) / kShares);
    const bool exit_saw_flag = game_ends(game);
    const bool ended_before_the_window = !noting.asked;
    meeting.meet();
    if (noting.asked && noting.asked_at.load() > released_at) wait.add(noting.asked_at.load() - released_at);
    if (hidden_window && ended_before_the_window) ++counted;
    // A window hidden for a game that has ended must be known to the game's end, which either
    // quits the launcher or brings the window back.
    if (hidden_window && !exit_saw_flag && !hidden_unknown_to_the_end) hidden_unknown_to_the_end = round;
    // And no flag outlives both.
    if (game.hidden.exchange(false) && !flag_outlived_both) flag_outlived_both = round;
  }
  finished = true;
  meeting.meet();
  closer.join();
  EXPECT_EQ(hidden_unknown_to_the_end, std::nullopt) << "round of a window hidden for an end that did not know";
  EXPECT_EQ(flag_outlived_both, std::nullopt) << "round whose flag outlived the close and the game's end";
}

}  // namespace
}  // namespace quillmor::app::commands
