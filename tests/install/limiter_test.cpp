#include "install/limiter.h"

#include <atomic>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "support/run_task.h"

namespace quillmor::install {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Wait = std::optional<std::chrono::nanoseconds>;

// A charge at `at` (from the start of the test's clock) and the wait it must answer.
struct Charge {
  std::chrono::nanoseconds at;
  std::uint64_t bytes;
  Wait wait;
};

TEST(Limiter, ChargesFollowTheBucket) {
  const Limiter::Clock::time_point t0 = Limiter::Clock::time_point{} + 1000s;
  struct Case {
    std::string label;
    std::uint64_t rate;
    std::vector<Charge> charges;
  };
  const std::vector<Case> cases = {
      {"no limit never waits", 0, {{0ns, 65536, std::nullopt}, {0ns, 1u << 30, std::nullopt}}},
      {"a fresh bucket starts empty: the first piece waits", 1'000'000, {{0ns, 65536, 65'536'000ns}}},
      {"an empty piece on a fresh bucket does not wait", 1'000'000, {{0ns, 0, std::nullopt}}},
      {"debts of concurrent downloads add up", 1'000'000, {{0ns, 16384, 16'384'000ns}, {1ms, 16384, 31'768'000ns}}},
      {"a second of quiet refills the bucket to one second of bytes, no more",
       1'000'000,
       {{0ns, 0, std::nullopt}, {5s, 500'000, std::nullopt}, {5s, 600'000, 100ms}}},
      {"a charge larger than the rate from a full bucket", 1'000'000, {{0ns, 0, std::nullopt}, {2s, 2'000'000, 1s}}},
      {"a fraction of a nanosecond rounds to the nearest",
       3,
       {{0ns, 0, std::nullopt}, {1s, 3, std::nullopt}, {1s, 1, 333'333'333ns}}},
      {"a clock that goes back counts as no time passed", 1'000'000, {{1s, 1000, 1ms}, {0ns, 1000, 2ms}}},
      {"an absurd debt saturates instead of overflowing",
       1,
       {{0ns, std::numeric_limits<std::uint64_t>::max(), std::chrono::nanoseconds::max()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Limiter limiter;
    limiter.set(c.rate);
    for (std::size_t i = 0; i < c.charges.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(limiter.delay(c.charges[i].bytes, t0 + c.charges[i].at), c.charges[i].wait);
    }
  }
}

TEST(Limiter, TinyDebtRoundsToAZeroWait) {
  const auto t0 = Limiter::Clock::time_point{} + 1000s;
  Limiter limiter;
  limiter.set(4'000'000'000);
  // 1 byte at 4e9 bytes/s is 0.25 ns: rounded to zero, yet still an answer to wait.
  EXPECT_EQ(limiter.delay(1, t0), Wait(0ns));
}

TEST(Limiter, SetEmptiesTheBucketAndForgivesDebt) {
  const auto t0 = Limiter::Clock::time_point{} + 1000s;
  Limiter limiter;
  limiter.set(1'000'000);
  EXPECT_EQ(limiter.delay(0, t0), std::nullopt);
  EXPECT_EQ(limiter.delay(3'000'000, t0 + 2s), Wait(2s));  // from a full bucket: 2 s of debt
  limiter.set(1'000'000);                                  // the same rate again still forgives the debt
  EXPECT_EQ(limiter.delay(1000, t0 + 2s), Wait(1ms));
  limiter.set(0);
  EXPECT_EQ(limiter.delay(1u << 30, t0 + 2s), std::nullopt);
  // Charges at rate 0 leave the bucket alone: after a new limit it starts empty again.
  limiter.set(2'000'000);
  EXPECT_EQ(limiter.delay(2000, t0 + 10s), Wait(1ms));
}

TEST(Limiter, NewLimitWakesADownloadWaitingOnIt) {
  async::Runtime runtime;
  Limiter limiter;
  limiter.set(1);
  auto done = testing::start(runtime, [](Limiter& l) -> async::Task<std::size_t> {
    auto first = co_await (l.changed().notified() || async::sleep(60s));
    co_return first.index();
  }(limiter));
  // The notifier keeps nothing for later waiters, so keep changing the limit until the waiter
  // has parked and been woken.
  while (done.wait_for(10ms) != std::future_status::ready) limiter.set(0);
  EXPECT_EQ(done.get(), 0u);
}

}  // namespace
}  // namespace quillmor::install
