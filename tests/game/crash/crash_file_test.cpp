/*
 * Checks that a crash file serialises as its name followed by its size, leaving the local absolute
 * path out.
 */
#include "game/crash/crash_file.h"

#include <gtest/gtest.h>

namespace quillmor::game::crash {
namespace {

TEST(CrashFile, JsonHasNameThenSizeAndNoPath) {
  CrashFile file{"crash-reports/crash-2024.txt", "/home/someone/game/crash-reports/crash-2024.txt", kMaxFileSize};
  // 2097152 is kMaxFileSize, 2 × 1024 × 1024 bytes.
  EXPECT_EQ(file.to_json().dump(), R"({"name":"crash-reports/crash-2024.txt","size":2097152})");
}

}  // namespace
}  // namespace quillmor::game::crash
