#include "platform/probes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "platform/tool_output.h"
#include "platform/tool_text.h"

namespace quillmor::platform {
namespace {

struct MemsizeCase {
  std::string output;
  std::optional<std::uint64_t> mib;
  friend void PrintTo(const MemsizeCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.output); }
};

class MemoryFromByteCount : public ::testing::TestWithParam<MemsizeCase> {};

TEST_P(MemoryFromByteCount, ShiftsTheByteCountBy20Bits) {
  EXPECT_EQ(memory_mb_from_byte_count(GetParam().output), GetParam().mib) << GetParam().output;
}

INSTANTIATE_TEST_SUITE_P(Outputs, MemoryFromByteCount,
                         ::testing::Values(MemsizeCase{"17179869184\n", 16384}, MemsizeCase{"+17179869184", 16384},
                                           MemsizeCase{" 8589934592 \n", 8192}, MemsizeCase{"1048575", 0},
                                           MemsizeCase{"18446744073709551615", 17592186044415},
                                           MemsizeCase{"18446744073709551616", std::nullopt},
                                           MemsizeCase{"", std::nullopt}, MemsizeCase{"-1", std::nullopt},
                                           MemsizeCase{"+", std::nullopt}, MemsizeCase{"1e9", std::nullopt},
                                           MemsizeCase{"17179869184 bytes", std::nullopt}));

TEST(ToolText, ReadsOnlyBoundedDecimalNumbers) {
  EXPECT_EQ(parse_unsigned("255", 255), 255u);
  EXPECT_EQ(parse_unsigned("256", 255), std::nullopt);
  EXPECT_EQ(parse_unsigned("007", std::numeric_limits<std::uint64_t>::max()), 7u);
}

std::optional<std::uint64_t> meminfo_total_mb() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemTotal:") return kib >> 10;
  }
  return std::nullopt;
}

TEST(Probes, InstalledMemoryIsWhatTheKernelReports) {
  const auto expected = meminfo_total_mb();
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(total_memory_mb(), expected);
}

TEST(Probes, LinuxHasNoMacosVersion) { EXPECT_EQ(os_product_version(), std::nullopt); }

TEST(ToolOutput, CollectsStandardOutputWhateverTheExitStatus) {
  EXPECT_EQ(tool_output("/bin/echo", {"-n", "hw.memsize"}), "hw.memsize");
  EXPECT_EQ(tool_output("/bin/sh", {"-c", "printf '15.1\\n'; exit 3"}), "15.1\n");
  EXPECT_EQ(tool_output("/bin/sh", {"-c", "echo to-error >&2"}), "");
  // Standard input is empty, so a tool that reads it ends at once.
  EXPECT_EQ(tool_output("/bin/cat", {}), "");
}

TEST(ToolOutput, NoneWhenTheToolCannotBeStarted) {
  EXPECT_EQ(tool_output("/usr/sbin/no-such-tool", {"-n", "hw.memsize"}), std::nullopt);
}

}  // namespace
}  // namespace quillmor::platform
