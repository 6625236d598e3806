#include <array>
#include <cstddef>

#include <gtest/gtest.h>

#include "platform/random.h"

namespace quillmor::platform {
namespace {

TEST(RandomBytes, FillsRequestsLargerThanOneCall) {
  std::array<std::byte, 1000> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  // The tail beyond the first 256-byte call is filled too.
  std::array<std::byte, 200> zero{};
  EXPECT_FALSE(std::equal(zero.begin(), zero.end(), a.end() - 200));
}

}  // namespace
}  // namespace quillmor::platform
