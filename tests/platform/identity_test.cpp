#include "platform/identity.h"

#include <gtest/gtest.h>

namespace quillmor::platform {
namespace {

// The names are the ones releases use; a build for another system or processor names that.
TEST(PlatformIdentity, NamesTheSystemAndProcessorOfTheBuild) {
  const Identity own = identity();
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(own.os, "linux");
  EXPECT_EQ(own.arch, "x86_64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(own.os, "linux");
  EXPECT_EQ(own.arch, "aarch64");
#elif defined(__APPLE__)
  EXPECT_EQ(own.os, "macos");
  EXPECT_EQ(own.arch, "aarch64");
#endif
}

}  // namespace
}  // namespace quillmor::platform
