#include "platform/identity.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>
#include <string_view>

namespace quillmor::platform {
namespace {

// The running kernel's own names, in the names releases use. Tests run on the machine they
// were built for, so this is the build's system and processor seen from outside the build.
std::string release_name(std::string_view kernel_name) {
  if (kernel_name == "Linux") return "linux";
  if (kernel_name == "Darwin") return "macos";
  if (kernel_name == "arm64") return "aarch64";
  return std::string(kernel_name);
}

TEST(PlatformIdentity, NamesTheSystemAndProcessorOfTheBuild) {
  utsname machine{};
  ASSERT_EQ(uname(&machine), 0);
  const Identity own = identity();
  EXPECT_EQ(own.os, release_name(machine.sysname));
  EXPECT_EQ(own.arch, release_name(machine.machine));
}

}  // namespace
}  // namespace quillmor::platform
