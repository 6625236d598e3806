#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/fifo_mutex.h"
#include "async/notifier.h"
#include "async/runtime.h"
#include "async/try_permit.h"
#include "async/watch.h"
#include "support/run_task.h"

namespace quillmor::async {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(FifoMutex, GrantsInRequestOrderAcrossTasks) {
  Runtime runtime;
  FifoMutex mutex;
  std::vector<int> order;
  std::mutex order_mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());

  std::atomic<int> done{0};
  // Coroutine lambdas take what they use as parameters: captures would die with the closure.
  auto take = [](FifoMutex& m, std::mutex& om, std::vector<int>& out, std::atomic<int>& count, int i) -> Task<void> {
    auto guard = co_await m.lock();
    std::lock_guard lock(om);
    out.push_back(i);
    ++count;
  };
  for (int i = 0; i < 5; ++i) {
    spawn(runtime.task_executor(), take(mutex, order_mutex, order, done, i));
    // Let task i park before task i+1 asks.
    std::this_thread::sleep_for(20ms);
  }
  first.reset();
  while (done < 5) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(FifoMutex, CancelledWaiterLeavesTheQueue) {
  Runtime runtime;
  FifoMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());
  auto outcome = testing::run(runtime, [](FifoMutex& m) -> Task<int> {
    auto winner = co_await (m.lock() || sleep(30ms));
    co_return static_cast<int>(winner.index());
  }(mutex));
  EXPECT_EQ(outcome, 1);  // the timer won
  held.reset();
  // The abandoned wait must not hold the mutex.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(TryPermit, OnlyOneHolderAndGivenBackOnDestruction) {
  TryPermit permit;
  auto a = permit.try_acquire();
  ASSERT_TRUE(a);
  EXPECT_FALSE(permit.try_acquire());
  a.reset();
  EXPECT_TRUE(permit.try_acquire());
}

TEST(Watch, EverySetWakesAndWaitForSeesTheValue) {
  Runtime runtime;
  WatchFlag flag(false);
  auto receiver = flag.subscribe();
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    flag.set(false);  // same value still counts as a change
    std::this_thread::sleep_for(20ms);
    flag.set(true);
  });
  auto changes = testing::run(runtime, [](WatchFlag::Receiver& r) -> Task<int> {
    co_await r.changed();
    bool value = co_await r.wait_for([](bool v) { return v; });
    co_return value ? 1 : 0;
  }(receiver));
  setter.join();
  EXPECT_EQ(changes, 1);
}

TEST(Watch, ChangeBeforeWaitIsNotLost) {
  Runtime runtime;
  WatchFlag flag(false);
  auto receiver = flag.subscribe();
  flag.set(true);
  auto seen = testing::run(runtime, [](WatchFlag::Receiver& r) -> Task<bool> {
    co_await r.changed();
    co_return r.get();
  }(receiver));
  EXPECT_TRUE(seen);
}

TEST(Notifier, WakesOnlyCurrentWaiters) {
  Runtime runtime;
  Notifier notifier;
  notifier.notify_waiters();  // nobody waits: stored nowhere
  auto wait = [](Notifier& n, std::chrono::milliseconds limit) -> Task<int> {
    auto first = co_await (n.notified() || sleep(limit));
    co_return static_cast<int>(first.index());
  };
  auto outcome = testing::run(runtime, wait(notifier, 30ms));
  EXPECT_EQ(outcome, 1);

  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    notifier.notify_waiters();
  });
  auto woken = testing::run(runtime, wait(notifier, 5000ms));
  waker.join();
  EXPECT_EQ(woken, 0);
}

TEST(Blocking, RunsOffTheWorkersAndRethrows) {
  Runtime runtime;
  auto caller = std::this_thread::get_id();
  auto worker = testing::run(runtime, []() -> Task<std::thread::id> {
    co_return co_await blocking([] { return std::this_thread::get_id(); });
  }());
  EXPECT_NE(worker, caller);
  EXPECT_THROW(testing::run(runtime,
                            []() -> Task<int> {
                              co_return co_await blocking([]() -> int { throw std::runtime_error("boom"); });
                            }()),
               std::runtime_error);
}

TEST(Watch, QuietWaitLosesARaceWithoutThrowingAndStillSeesValues) {
  Runtime runtime;
  WatchFlag flag(false);
  // Losing: the timer wins, the flag wait ends with none and no exception escapes.
  auto lost = testing::run(runtime, [](WatchFlag& f) -> Task<int> {
    auto first = co_await (f.subscribe().wait_for_quietly([](bool v) { return v; }) || sleep(10ms));
    co_return static_cast<int>(first.index());
  }(flag));
  EXPECT_EQ(lost, 1);
  // Winning: a value set later is seen.
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    flag.set(true);
  });
  auto seen = testing::run(runtime, [](WatchFlag& f) -> Task<bool> {
    auto value = co_await f.subscribe().wait_for_quietly([](bool v) { return v; });
    co_return value.value_or(false);
  }(flag));
  setter.join();
  EXPECT_TRUE(seen);
}

TEST(Blocking, CapturesOfTheFunctionAreDestroyedOnce) {
  // A closure with a heap-owning capture, handed straight to blocking() inside a co_await:
  // destroyed twice, it frees its string twice (the sanitizer build reports it).
  Runtime runtime;
  auto size = testing::run(runtime, []() -> Task<std::size_t> {
    std::string text(1000, 'x');
    auto measure = [text = std::move(text)] { return text.size(); };
    co_return co_await blocking(std::move(measure));
  }());
  EXPECT_EQ(size, 1000u);
}

}  // namespace
}  // namespace quillmor::async
