#include "updater/progress.h"

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quillmor::updater {
namespace {

constexpr std::uint64_t kMib = 1'048'576;

// Feeds `size` bytes in pieces of random length; answers every record sent.
std::vector<UpdateProgress> records_for(std::uint64_t size, std::optional<std::uint64_t> total, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::uint64_t> piece(1, 300'000);
  ProgressThrottle throttle;
  std::vector<UpdateProgress> sent;
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t length = std::min(piece(random), size - done);
    done += length;
    if (auto record = throttle.on_piece(length, total)) sent.push_back(*record);
  }
  return sent;
}

TEST(UpdateProgress, FirstPieceThenEachWholePercentOrMebibyte) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    for (std::optional<std::uint64_t> total :
         {std::optional<std::uint64_t>(10 * kMib), std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
      const auto sent = records_for(10 * kMib, total, seed);
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.front().total, total);
      EXPECT_LE(sent.size(), total && *total ? 101u : 11u);
      for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GT(sent[i].downloaded, sent[i - 1].downloaded);
    }
  }
  // One piece of everything: one record, and none at the end.
  ProgressThrottle throttle;
  EXPECT_EQ(throttle.on_piece(10 * kMib, 10 * kMib), (UpdateProgress{10 * kMib, 10 * kMib}));
}

TEST(UpdateProgress, StepsSaturateInsteadOfWrapping) {
  ProgressThrottle throttle;
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 50;
  ASSERT_TRUE(throttle.on_piece(huge, std::numeric_limits<std::uint64_t>::max()));
  // downloaded × 100 would wrap to a small number; saturated, the step stays where it was.
  EXPECT_FALSE(throttle.on_piece(1, std::numeric_limits<std::uint64_t>::max()));
}

TEST(UpdateProgress, RecordHasDownloadedThenTotalOrNull) {
  EXPECT_EQ((UpdateProgress{5, 10}).to_json().dump(), R"({"downloaded":5,"total":10})");
  EXPECT_EQ((UpdateProgress{5, std::nullopt}).to_json().dump(), R"({"downloaded":5,"total":null})");
}

}  // namespace
}  // namespace quillmor::updater
