#include "platform/inherited_children.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/inherited_children.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

using Ids = std::vector<std::uint32_t>;

bool holds(const Ids& ids, pid_t id) {
  return std::find(ids.begin(), ids.end(), static_cast<std::uint32_t>(id)) != ids.end();
}

// A child that waits to be killed.
pid_t start_waiting_child() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    _exit(0);
  }
  return child;
}

void end_child(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(InheritedChildren, ARestartInPlaceReapsTheOldImagesChildrenAndLeavesItsOwnToItsStarter) {
  const auto finished = testing::run_to_end(
      testing::ChildOptions{testing::helper_program("inherited_children_peer"), {"old"}, std::nullopt, {}}, "");
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.out, "inherited child reaped\nown child: 7\n") << finished.err;
}

TEST(InheritedChildren, OwnChildrenAreThoseOfThisProcessOnly) {
  const pid_t child = start_waiting_child();
  ASSERT_GE(child, 0);
  const auto children = own_children();
  EXPECT_TRUE(holds(children, child));
  EXPECT_FALSE(holds(children, ::getppid()));
  end_child(child);
}

TEST(InheritedChildren, AChildOfAnotherThreadIsOwnWhileThatThreadLivesAndAfterItEnds) {
  std::promise<pid_t> started;
  std::promise<void> may_end;
  std::thread starter([&] {
    started.set_value(start_waiting_child());
    may_end.get_future().wait();
  });
  const pid_t child = started.get_future().get();
  const auto while_its_thread_lives = own_children();
  may_end.set_value();
  starter.join();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(holds(while_its_thread_lives, child));
  EXPECT_TRUE(holds(own_children(), child));
  end_child(child);
}

// A process folder laid out as Linux lays it out: a stat file for each process and, where the
// kernel keeps them, a list of children for each thread. A file given as kUnreadable is a folder
// in the file's place, whose read fails as that of a process or thread that has just ended does.
constexpr const char* kUnreadable = "<unreadable>";
struct ProcessEntry {
  std::uint32_t id;
  std::string stat;
};
struct ThreadEntry {
  std::uint32_t process;
  std::uint32_t thread;
  std::optional<std::string> children;
};
struct ChildrenCase {
  const char* name;
  std::vector<ProcessEntry> processes;
  std::vector<ThreadEntry> threads;
  Ids expected;
};

void lay_out(const std::filesystem::path& file, const std::string& text) {
  if (text == kUnreadable) {
    std::filesystem::create_directories(file);
  } else {
    testing::write_file(file, text);
  }
}

TEST(InheritedChildren, ChildrenComeFromTheThreadsListsAndFromEveryStatOnlyWithoutThem) {
  constexpr std::uint32_t kSelf = 100;
  const std::vector<ProcessEntry> machine = {
      {1, "1 (init) S 0 1 1\n"},          {kSelf, "100 (launcher) S 1 100 100\n"},
      {200, "200 (web) S 100 100 100\n"}, {201, "201 (a) S 100 (b) S 1 1 1\n"},
      {202, "202 (net) Z 100 100 100\n"}, {203, kUnreadable},
      {300, "300 (other) S 7 7 7\n"},
  };
  const std::vector<ChildrenCase> cases = {
      // The lists alone say who the children are: no stat file is read.
      {"every thread's list", machine, {{kSelf, kSelf, "200 "}, {kSelf, 101, "201 300 "}}, {200, 201, 300}},
      {"lists that are empty", machine, {{kSelf, kSelf, ""}, {kSelf, 101, ""}}, {}},
      // A thread that ended while its folder was read has left no list.
      {"a thread without its list", machine, {{kSelf, kSelf, std::nullopt}, {kSelf, 101, "200 "}}, {200}},
      {"a list that cannot be read", machine, {{kSelf, kSelf, kUnreadable}, {kSelf, 101, "202 "}}, {202}},
      // A kernel without the lists: the stat files, where a name may hold ") S 100", and a
      // process may end before its stat is read.
      {"no lists", machine, {{kSelf, kSelf, std::nullopt}, {kSelf, 101, std::nullopt}}, {200, 202}},
      {"no thread folder", machine, {}, {200, 202}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir proc;
    for (const auto& process : c.processes) lay_out(proc / std::to_string(process.id) / "stat", process.stat);
    testing::write_file(proc / "self" / "stat", "0 (not a process) S 100\n");
    for (const auto& thread : c.threads) {
      const auto folder = proc / std::to_string(thread.process) / "task" / std::to_string(thread.thread);
      std::filesystem::create_directories(folder);
      if (thread.children) lay_out(folder / "children", *thread.children);
    }
    auto children = linux_os::children_of(proc.path(), kSelf);
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, c.expected);
  }
}

}  // namespace
}  // namespace quillmor::platform
