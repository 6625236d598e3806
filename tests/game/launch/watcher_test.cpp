/*
 * Tests Watcher, which waits on a spawned process on its own thread and hands the exit code to a
 * callback. It also checks that a watcher given nothing leaves other children unreaped.
 */
#include "game/launch/watcher.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/output_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::game::launch {
namespace {

using namespace std::chrono_literals;

// Runs /bin/sh -c with the script in the temp folder, with only PATH set, and hands spawn the
// descriptor of a freshly emptied out.log there. A failed open or spawn is recorded by the test's
// expectations.
platform::Process start(const testing::TempDir& dir, const std::string& script) {
  auto log = platform::OutputFile::create_or_truncate(testing::open_folder(dir.path()), "out.log");
  EXPECT_TRUE(log);
  auto child = platform::spawn({"/bin/sh", {"-c", script}, dir.path(), {"PATH=/usr/bin:/bin"}, log->fd()});
  EXPECT_TRUE(child) << child.error().message();
  return *child;
}

TEST(Watcher, HandsTheExitCodeOrNoneToItsCallbackOnItsOwnThread) {
  testing::TempDir dir;
  struct Case {
    std::string script;
    std::optional<std::int32_t> code;
  };
  // A shell that kills itself with signal 9 has no exit code, so the callback gets none.
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -9 $$", std::nullopt}}) {
    auto watcher = Watcher::start();
    ASSERT_TRUE(watcher);
    std::promise<std::pair<std::optional<std::int32_t>, std::thread::id>> ended;
    auto result = ended.get_future();
    // The promise carries the code and the callback's thread out to the test thread, which waits
    // at most 30 seconds.
    watcher->watch(start(dir, c.script), [&](std::optional<std::int32_t> code) {
      ended.set_value({code, std::this_thread::get_id()});
    });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << c.script;
    auto [code, thread] = result.get();
    EXPECT_EQ(code, c.code) << c.script;
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

TEST(Watcher, AWatcherHandedNoGameEndsWithoutWaitingForAny) {
  // Its thread must not reap a child that belongs to someone else.
  testing::TempDir dir;
  auto other = start(dir, "exit 5");
  {
    auto watcher = Watcher::start();
    ASSERT_TRUE(watcher);
  }
  // Had the watcher's thread reaped this child, wait could not return its status 5.
  EXPECT_EQ(other.wait(), 5);
}

}  // namespace
}  // namespace quillmor::game::launch
