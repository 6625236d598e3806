#include "async/caught.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "async/watch.h"
#include "support/run_task.h"

namespace quillmor::async {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

Task<std::string> failing() {
  throw std::runtime_error("unpack failed");
  co_return std::string();
}

Task<std::string> answering() { co_return std::string("done"); }

// A wait for a flag nobody raises: the kind of side that never ends a race by itself.
Task<void> never(WatchFlag::Receiver flag) {
  co_await flag.wait_for([](bool set) { return set; });
}

// The race's winner and, for the caught side, its value or what it threw.
Task<std::string> race(Task<Caught<std::string>> side, WatchFlag::Receiver flag) {
  auto raced = co_await (std::move(side) || never(std::move(flag)));
  if (raced.index() != 0) co_return std::string("the flag");
  try {
    co_return std::move(std::get<0>(raced)).value();
  } catch (const std::runtime_error& e) {
    co_return std::string("threw: ") + e.what();
  }
}

TEST(Caught, AThrowingSideEndsARaceWithASideThatNeverEnds) {
  Runtime runtime;
  WatchFlag flag{false};
  struct Case {
    const char* name;
    Task<std::string> (*side)();
    std::string expected;
  };
  const Case cases[] = {{"failing", failing, "threw: unpack failed"}, {"answering", answering, "done"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto future = testing::start(runtime, race(caught(c.side()), flag.subscribe()));
    // Uncaught, the failing side would leave this race waiting for the flag for ever.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), c.expected);
  }
}

}  // namespace
}  // namespace quillmor::async
