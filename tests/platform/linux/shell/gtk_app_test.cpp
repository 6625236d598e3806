#include "platform/linux/shell/gtk_app.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillmor::platform::linux_os::shell {
namespace {

// Runs the main context until `done` holds, for at most 30 seconds; the queue's idle sources
// live there. A timer source bounds the blocking iterations.
template <class Done>
void iterate_until(Done done) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      30,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  ASSERT_FALSE(expired) << "the queued work did not run within 30 seconds";
}

TEST(MainQueue, RunsWorkInTheOrderPostedFromAnyThread) {
  auto queue = std::make_shared<MainQueue>();
  constexpr int threads = 4, each = 500;
  std::vector<std::vector<int>> seen(threads);
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) queue->post([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  for (auto& p : posters) p.join();
  iterate_until([&] {
    for (const auto& s : seen) {
      if (s.size() != each) return false;
    }
    return true;
  });
  for (const auto& s : seen) {
    for (int i = 0; i < each; ++i) ASSERT_EQ(s[i], i);
  }
}

TEST(MainQueue, WorkPostedByWorkRunsAfterWhatWasAlreadyQueued) {
  auto queue = std::make_shared<MainQueue>();
  std::vector<std::string> order;
  queue->post([&] {
    order.push_back("first");
    queue->post([&] { order.push_back("posted by first"); });
  });
  queue->post([&] { order.push_back("second"); });
  queue->post([] { throw std::runtime_error("a failing piece of work"); });
  queue->post([&] { order.push_back("after the failure"); });
  iterate_until([&] { return order.size() == 4; });
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "after the failure", "posted by first"}));
}

}  // namespace
}  // namespace quillmor::platform::linux_os::shell
