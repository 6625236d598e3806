#include "game/crash/crash_reports.h"

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace quillmor::game::crash {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

Run run_at(system_clock::time_point started) {
  return Run{"/games/q", "1.21.1", "0.9.0", {"0.2.0", "macos", "aarch64", "stable"}, started};
}

const system_clock::time_point kT0 = system_clock::time_point(std::chrono::seconds(1'700'000'000)) + nanoseconds(5);

std::vector<CrashFile> files() { return {{"logs/latest.log", "/games/q/logs/latest.log", 10}}; }

TEST(CrashReports, EndOfARunDecidesWhetherAReportIsPending) {
  struct Case {
    std::optional<std::int32_t> code;
    bool pending;
  };
  const Case cases[] = {
      {0, false}, {1, true}, {-1, true}, {137, true}, {std::nullopt, true},  // no code: killed by a signal
  };
  for (const auto& c : cases) {
    CrashReports reports;
    reports.started(run_at(kT0));
    EXPECT_FALSE(reports.pending()) << "a running game is no report";
    reports.exited(c.code);
    auto pending = reports.pending();
    ASSERT_EQ(pending.has_value(), c.pending) << (c.code ? *c.code : 999);
    if (pending) {
      EXPECT_EQ(pending->run, run_at(kT0));
      EXPECT_FALSE(pending->files.has_value());
    }
  }
}

TEST(CrashReports, AnExitWithoutARunningGameClearsEverything) {
  CrashReports reports;
  reports.exited(1);  // idle: nothing to report
  EXPECT_FALSE(reports.pending());
  reports.started(run_at(kT0));
  reports.exited(1);
  ASSERT_TRUE(reports.pending());
  reports.exited(1);  // a second exit without a launch in between
  EXPECT_FALSE(reports.pending());
}

TEST(CrashReports, ANewLaunchOrADiscardDropsThePendingReport) {
  CrashReports reports;
  reports.started(run_at(kT0));
  reports.exited(3);
  reports.started(run_at(kT0 + nanoseconds(1)));
  EXPECT_FALSE(reports.pending());
  reports.exited(3);
  ASSERT_TRUE(reports.pending());
  EXPECT_EQ(reports.pending()->run.started, kT0 + nanoseconds(1));
  reports.discard();
  EXPECT_FALSE(reports.pending());
}

TEST(CrashReports, ShownAttachesTheListOnlyToTheRunThatStartedThen) {
  CrashReports reports;
  reports.shown(kT0, files());  // nothing crashed: dropped
  reports.started(run_at(kT0));
  reports.shown(kT0, files());  // still running: dropped
  reports.exited(1);
  EXPECT_FALSE(reports.pending()->files.has_value());

  reports.shown(kT0 + nanoseconds(1), files());  // one nanosecond off
  EXPECT_FALSE(reports.pending()->files.has_value());
  reports.shown(kT0 - nanoseconds(1), files());
  EXPECT_FALSE(reports.pending()->files.has_value());

  reports.shown(kT0, files());
  EXPECT_EQ(reports.pending()->files, files());
  reports.shown(kT0, {});  // a later listing replaces the list
  EXPECT_EQ(reports.pending()->files, std::vector<CrashFile>{});
}

TEST(CrashReports, SentForgetsOnlyTheRunThatWasSent) {
  CrashReports reports;
  reports.started(run_at(kT0));
  reports.exited(1);
  reports.sent(kT0 + nanoseconds(1));  // another run's report
  EXPECT_TRUE(reports.pending());
  reports.sent(kT0);
  EXPECT_FALSE(reports.pending());

  // A run that crashed while the first one's report was on its way is still offered.
  reports.started(run_at(kT0));
  reports.exited(1);
  reports.started(run_at(kT0 + nanoseconds(7)));
  reports.exited(1);
  reports.sent(kT0);
  ASSERT_TRUE(reports.pending());
  EXPECT_EQ(reports.pending()->run.started, kT0 + nanoseconds(7));

  // A newer run still running stays running: its exit still makes a report.
  reports.started(run_at(kT0 + nanoseconds(9)));
  reports.sent(kT0 + nanoseconds(7));
  reports.exited(1);
  EXPECT_TRUE(reports.pending());
}

}  // namespace
}  // namespace quillmor::game::crash
