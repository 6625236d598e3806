#include "async/one_shot.h"

#include <thread>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "support/run_task.h"

namespace quillmor::async {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

Task<bool> wait_then_ready(OneShotReceiver& receiver) {
  co_await receiver.wait();
  co_return receiver.ready();
}

TEST(OneShot, FiringOrDroppingTheSenderCompletesTheReceiver) {
  Runtime runtime;
  {
    auto [sender, receiver] = one_shot();
    EXPECT_FALSE(receiver.ready());
    std::thread firer([s = std::move(sender)]() mutable { std::move(s).fire(); });
    EXPECT_TRUE(testing::run(runtime, wait_then_ready(receiver)));
    firer.join();
  }
  {
    auto [sender, receiver] = one_shot();
    { auto dropped = std::move(sender); }
    EXPECT_TRUE(receiver.ready());
    EXPECT_TRUE(testing::run(runtime, wait_then_ready(receiver)));
  }
  {
    // Replacing a sender by assignment drops the one it replaces.
    auto [first, first_receiver] = one_shot();
    auto [second, second_receiver] = one_shot();
    first = std::move(second);
    EXPECT_TRUE(first_receiver.ready());
    EXPECT_FALSE(second_receiver.ready());
  }
}

TEST(OneShot, AWaitThatLosesARaceIsCancelledAndTheSignalStaysUsable) {
  Runtime runtime;
  auto [sender, receiver] = one_shot();
  auto outcome = testing::run(runtime, [](OneShotReceiver& r) -> Task<int> {
    auto winner = co_await (r.wait() || sleep(10ms));
    co_return static_cast<int>(winner.index());
  }(receiver));
  EXPECT_EQ(outcome, 1);
  std::move(sender).fire();
  EXPECT_TRUE(testing::run(runtime, wait_then_ready(receiver)));
}

}  // namespace
}  // namespace quillmor::async
