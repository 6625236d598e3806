/*
 * Tests the installer's progress record and the Reporter that decides when to pass it on. Progress
 * is checked on its own as JSON. Reporter is driven through phase, add_bytes and file_done and
 * read back through current(). The tests expect a phase start to be sent at once with the done
 * counts reset. Other updates are held back until 100 ms have passed since the last send, except
 * while doneFiles equals totalFiles. The last test routes records through send_to and a
 * ProgressChannel and expects a throwing outbox not to reach the caller.
 */
#include "install/progress.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/outbox.h"

namespace quillmor::install {
namespace {

using namespace std::chrono_literals;

// A reporter on a clock the test moves by hand, recording what it sends.
struct Fixture {
  Reporter::Clock::time_point now{};
  std::vector<Progress> sent;
  // Both lambdas capture this, so a Fixture must stay where it was built; a copy's reporter would
  // still write to and read the clock of the original.
  Reporter reporter{[this](const Progress& p) { sent.push_back(p); }, [this] { return now; }};
};

TEST(Progress, WritesTheFiveKeysInOrderAsCompactJson) {
  // Fields in order: phase, done files, total files, done bytes, total bytes, the same order the
  // JSON keys must come out in.
  Progress p{Phase::Downloading, 3, 40, 1048576, 73400320};
  EXPECT_EQ(p.to_json().dump(),
            R"({"phase":"downloading","doneFiles":3,"totalFiles":40,"doneBytes":1048576,"totalBytes":73400320})");
  const std::vector<std::pair<Phase, std::string>> names = {{Phase::Checking, "checking"},
                                                            {Phase::Downloading, "downloading"},
                                                            {Phase::Extracting, "extracting"},
                                                            {Phase::Cleaning, "cleaning"},
                                                            {Phase::Launching, "launching"}};
  for (const auto& [phase, text] : names) EXPECT_EQ(name(phase), text);
}

TEST(Reporter, EveryPhaseStartIsSentAtOnceAndResetsTheCounts) {
  Fixture f;
  // The second argument is the total file count and the third the total byte count, as the
  // expected records below show.
  f.reporter.phase(Phase::Cleaning, 0, 0);
  // Sent although no time has passed since the Cleaning start, so phase starts bypass the
  // throttle.
  f.reporter.phase(Phase::Checking, 5, 0);
  f.now += 1ms;
  f.reporter.phase(Phase::Downloading, 2, 100);
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_EQ(f.sent[0], (Progress{Phase::Cleaning, 0, 0, 0, 0}));
  EXPECT_EQ(f.sent[1], (Progress{Phase::Checking, 0, 5, 0, 0}));
  EXPECT_EQ(f.sent[2], (Progress{Phase::Downloading, 0, 2, 0, 100}));
}

// Steps after a phase start with 3 files and 1000 bytes: advance the clock, apply one update,
// and whether it is sent.
struct ThrottleStep {
  std::chrono::nanoseconds advance;
  std::int64_t bytes;  // 0: a file_done instead
  bool sent;
};

// The third completion step makes doneFiles 3 equal totalFiles 3. It is sent although only 1 ms
// passed since the last send, and later add_bytes calls are sent too while the counts stay equal.
// In the held-back case, the 50 ms update that was not sent does not restart the wait: the 100 ms
// are measured from the last emission.
TEST(Reporter, ThrottlesUpdatesToOneEvery100msUntilThePhaseCompletes) {
  const std::vector<std::pair<std::string, std::vector<ThrottleStep>>> cases = {
      {"update 50 ms after the phase start is held back", {{50ms, 10, false}}},
      {"update exactly 100 ms later passes", {{100ms, 10, true}}},
      {"99.999999 ms is still too soon", {{99'999'999ns, 10, false}}},
      {"held back, then the next one 100 ms after the last emission passes",
       {{50ms, 10, false}, {50ms, 10, true}, {99ms, 10, false}, {1ms, 10, true}}},
      {"two updates 50 ms apart in mid-phase: the second is not sent", {{200ms, 10, true}, {50ms, 10, false}}},
      {"the file that completes the phase is sent at once, and so is everything after it",
       {{1ms, 0, false}, {1ms, 0, false}, {1ms, 0, true}, {1ms, 5, true}, {1ms, 5, true}}},
      {"a file counted beyond the total is throttled again",
       {{1ms, 0, false}, {1ms, 0, false}, {1ms, 0, true}, {1ms, 0, false}}},
  };
  for (const auto& [label, steps] : cases) {
    SCOPED_TRACE(label);
    Fixture f;
    f.reporter.phase(Phase::Downloading, 3, 1000);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i);
      // Counting from here isolates the sends caused by this one step.
      const std::size_t before = f.sent.size();
      f.now += steps[i].advance;
      if (steps[i].bytes != 0) {
        f.reporter.add_bytes(steps[i].bytes);
      } else {
        f.reporter.file_done();
      }
      EXPECT_EQ(f.sent.size() - before, steps[i].sent ? 1u : 0u);
      // What is sent is always the whole current record.
      if (steps[i].sent) {
        EXPECT_EQ(f.sent.back(), f.reporter.current());
      }
    }
  }
}

TEST(Reporter, PhaseWithoutFilesSendsEveryUpdate) {
  Fixture f;
  // With zero files, doneFiles 0 already equals totalFiles 0, so both add_bytes calls are sent
  // while the clock never moves.
  f.reporter.phase(Phase::Extracting, 0, 0);
  f.reporter.add_bytes(1);
  f.reporter.add_bytes(1);
  // doneFiles 1 no longer equals totalFiles 0: the throttle applies again.
  f.reporter.file_done();
  // Three sends: the phase start and the two add_bytes calls; the file_done adds none.
  EXPECT_EQ(f.sent.size(), 3u);
}

TEST(Reporter, DoneBytesStaysBetweenZeroAndTotal) {
  constexpr auto max64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t total;
    std::vector<std::int64_t> deltas;
    std::uint64_t done;
  };
  // The limits are applied after each delta rather than to the running sum. For example, 2000 is
  // first capped to 1000, so the following -500 leaves 500, not 1500. Two int64 maxima sum to
  // 2^64-2, and the extra 10 must saturate at the uint64 maximum instead of wrapping.
  const std::vector<Case> cases = {
      {1000, {300, -200}, 100},
      {1000, {300, -400}, 0},
      {1000, {std::numeric_limits<std::int64_t>::min()}, 0},
      {1000, {600, 600}, 1000},
      {1000, {2000, -500}, 500},
      {max64, {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 10}, max64},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.reporter.phase(Phase::Downloading, 1, c.total);
    for (auto delta : c.deltas) f.reporter.add_bytes(delta);
    EXPECT_EQ(f.reporter.current().done_bytes, c.done);
  }
}

TEST(Reporter, DoneFilesIsNotLimitedByTotal) {
  Fixture f;
  f.reporter.phase(Phase::Checking, 1, 0);
  f.reporter.file_done();
  f.reporter.file_done();
  EXPECT_EQ(f.reporter.current().done_files, 2u);
}

TEST(Reporter, CallbackRunsOutsideTheLock) {
  // A callback that reads the reporter would deadlock if it ran under the mutex.
  Reporter* self = nullptr;
  std::vector<Progress> seen;
  // Built with only a callback, so this reporter runs on its own clock; self is filled in after
  // construction because the lambda needs the reporter's address.
  Reporter r([&](const Progress&) { seen.push_back(self->current()); });
  self = &r;
  r.phase(Phase::Checking, 1, 0);
  r.file_done();
  // Both calls are sent with no time passing: the phase start, then the file that brings doneFiles
  // to the total of 1.
  EXPECT_EQ(seen.size(), 2u);
}

// Collects each channel_record call as a (channel, json) pair; setting fail makes delivery throw
// instead.
class RecordingOutbox : public bridge::Outbox {
 public:
  bool fail = false;
  std::vector<std::pair<std::uint64_t, std::string>> records;
  void channel_record(std::uint64_t channel, std::string json) override {
    if (fail) throw std::runtime_error("page gone");
    records.emplace_back(channel, std::move(json));
  }
  void resolve(std::uint64_t, std::string) override {}
  void reject_error(std::uint64_t, std::string) override {}
  void reject_message(std::uint64_t, std::string) override {}
};

TEST(Reporter, SendsRecordsOnThePageChannelAndDropsUndeliverableOnes) {
  auto outbox = std::make_shared<RecordingOutbox>();
  // Records must arrive tagged with the channel number given here, 7.
  Reporter reporter(send_to(bridge::ProgressChannel(outbox, 7)));
  reporter.phase(Phase::Checking, 2, 0);
  ASSERT_EQ(outbox->records.size(), 1u);
  EXPECT_EQ(outbox->records[0].first, 7u);
  EXPECT_EQ(outbox->records[0].second,
            R"({"phase":"checking","doneFiles":0,"totalFiles":2,"doneBytes":0,"totalBytes":0})");
  outbox->fail = true;
  // Once delivery throws, the exception must stay inside the reporter.
  EXPECT_NO_THROW(reporter.phase(Phase::Cleaning, 0, 0));
  EXPECT_NO_THROW(reporter.file_done());
}

}  // namespace
}  // namespace quillmor::install
