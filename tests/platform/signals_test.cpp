#include "platform/signals.h"

#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace quillmor::platform {
namespace {

TEST(Signals, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  // In a child, so that the test binary keeps its own signal settings.
  EXPECT_EXIT(
      {
        ignore_broken_pipes();
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(2);
        ::close(ends[0]);
        const bool failed = ::write(ends[1], "x", 1) == -1 && errno == EPIPE;
        std::_Exit(failed ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillmor::platform
