#include "platform/inherited_children.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/paths.h"

namespace quillmor::platform {
namespace {

TEST(InheritedChildren, ARestartInPlaceReapsTheOldImagesChildrenAndLeavesItsOwnToItsStarter) {
  const auto finished = testing::run_to_end(
      testing::ChildOptions{testing::helper_program("inherited_children_peer"), {"old"}, std::nullopt, {}}, "");
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.out, "inherited child reaped\nown child: 7\n") << finished.err;
}

TEST(InheritedChildren, OwnChildrenAreThoseOfThisProcessOnly) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    _exit(0);
  }
  const auto children = own_children();
  EXPECT_NE(std::find(children.begin(), children.end(), static_cast<std::uint32_t>(child)), children.end());
  EXPECT_EQ(std::find(children.begin(), children.end(), static_cast<std::uint32_t>(::getppid())), children.end());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace quillmor::platform
