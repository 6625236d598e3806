/*
 * Tests the system check. major_version reads a version string, and judge turns memory and major
 * version into the low-memory and outdated-OS flags and their JSON. check reads this Linux
 * machine, and system_check runs a probe off the calling thread, turning a thrown exception into
 * an "unexpected" error.
 */
#include "game/system/system_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "async/runtime.h"
#include "platform/probes.h"
#include "support/run_task.h"

namespace quillmor::game::system {
namespace {

struct VersionCase {
  std::string output;
  std::optional<std::uint32_t> major;
  // Lets gtest print each parameterised case by its raw output string.
  friend void PrintTo(const VersionCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.output); }
};

class MajorVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(MajorVersion, ReadsTheNumberBeforeTheFirstDot) {
  EXPECT_EQ(major_version(GetParam().output), GetParam().major) << GetParam().output;
}

// White space is trimmed and one leading plus is allowed. The whole digit run before the first
// dot, or before the end, must fit 32 bits, so 4294967295 passes and 4294967296 fails. A leading
// dot, a minus sign, an inner space, a second plus, a stray byte or a letter gives none.
INSTANTIATE_TEST_SUITE_P(Outputs, MajorVersion,
                         ::testing::Values(VersionCase{"15.1\n", 15}, VersionCase{"11.7.10", 11}, VersionCase{"12", 12},
                                           VersionCase{"  14.2.1 \r\n", 14}, VersionCase{"+13.0", 13},
                                           // Unicode white space (no-break space, ideographic space) is trimmed too.
                                           VersionCase{"\xC2\xA0"
                                                       "13.1\xE3\x80\x80",
                                                       13},
                                           VersionCase{"4294967295", 4294967295u},
                                           VersionCase{"4294967296.1", std::nullopt}, VersionCase{"", std::nullopt},
                                           VersionCase{"\n", std::nullopt}, VersionCase{"macOS", std::nullopt},
                                           VersionCase{".1", std::nullopt}, VersionCase{"-12.0", std::nullopt},
                                           VersionCase{"1 2.0", std::nullopt}, VersionCase{"++12", std::nullopt},
                                           VersionCase{"\xFF"
                                                       "12.0",
                                                       std::nullopt},
                                           VersionCase{"12a.0", std::nullopt}));

TEST(SystemCheck, LowMemoryIsBelow3584MiBAndNeverWhenUnknown) {
  EXPECT_FALSE(judge(3584, 15).low_memory);
  EXPECT_TRUE(judge(3583, 15).low_memory);
  EXPECT_TRUE(judge(0, 15).low_memory);
  // With memory unknown, neither flag is raised and the memory stays empty.
  EXPECT_EQ(judge(std::nullopt, 15), (SystemCheck{std::nullopt, false, false}));
}

TEST(SystemCheck, OsIsOutdatedBelowMajor12AndNeverWhenUnknown) {
  EXPECT_TRUE(judge(16384, 11).os_outdated);
  EXPECT_FALSE(judge(16384, 12).os_outdated);
  EXPECT_FALSE(judge(16384, std::nullopt).os_outdated);
}

// The keys come out in the order memoryMb, lowMemory, osOutdated. Unknown memory is written as
// JSON null rather than left out.
TEST(SystemCheck, JsonHasItsThreeKeysInOrderWithNullForUnknownMemory) {
  EXPECT_EQ(judge(16384, 15).to_json().dump(), R"({"memoryMb":16384,"lowMemory":false,"osOutdated":false})");
  EXPECT_EQ(judge(std::nullopt, 11).to_json().dump(), R"({"memoryMb":null,"lowMemory":false,"osOutdated":true})");
}

// MemTotal of /proc/meminfo in MiB, read here without the platform layer.
std::optional<std::uint64_t> meminfo_total_mb() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (!line.starts_with("MemTotal:")) continue;
    // Skips the nine characters of "MemTotal:" and reads the KiB count after the padding. For
    // example, 16303012 KiB floors to 15920 MiB.
    std::istringstream fields(line.substr(9));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib / 1024;
  }
  // A missing file or a missing MemTotal line gives none, which the test asserts against.
  return std::nullopt;
}

// On Linux there is no macOS version to read, so the OS is never judged outdated.
TEST(SystemCheck, ReportsThisMachinesMemoryAndNoMacosVersionOnLinux) {
  const SystemCheck result = check();
  const auto expected = meminfo_total_mb();
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(result.memory_mb.has_value());
  // The kernel's two ways of telling (sysinfo and meminfo) round differently by at most a MiB.
  EXPECT_LE(*result.memory_mb > *expected ? *result.memory_mb - *expected : *expected - *result.memory_mb, 1u);
  // low_memory must follow the same threshold judge uses, applied to the memory the check read.
  EXPECT_EQ(result.low_memory, *result.memory_mb < kLowMemoryMb);
  EXPECT_FALSE(result.os_outdated);
}

TEST(SystemCheck, CommandRunsTheCheckOnTheBlockingPoolAndAFailedOneIsUnexpected) {
  async::Runtime runtime;
  const SystemCheck canned{8192, false, true};
  std::thread::id command_thread, probe_thread;
  // Records the probe's thread and returns a fixed answer, so the result can be compared exactly.
  auto probe = [&] {
    probe_thread = std::this_thread::get_id();
    return canned;
  };
  // The coroutine notes its own starting thread before awaiting system_check, for comparison with
  // the probe's.
  auto body = [](std::function<SystemCheck()> checker, std::thread::id* caller) -> async::Task<Result<SystemCheck>> {
    *caller = std::this_thread::get_id();
    co_return co_await system_check(std::move(checker));
  };
  const Result<SystemCheck> answer = testing::run(runtime, body(probe, &command_thread));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), canned);
  // A default id would mean the probe never ran.
  EXPECT_NE(probe_thread, std::thread::id());
  EXPECT_NE(probe_thread, command_thread) << "the check ran on the command's own thread";

  // A probe that throws must come back as an error value rather than an exception out of the task.
  auto failing = [&]() -> SystemCheck { throw std::runtime_error("probe failed"); };
  const Result<SystemCheck> failed = testing::run(runtime, body(failing, &command_thread));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "unexpected");
}

}  // namespace
}  // namespace quillmor::game::system
