#include <array>
#include <cstddef>
#include <string>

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

TEST(RandomToken, IsFreshUrlSafeBase64Of32Bytes) {
  const auto a = random_token();
  const auto b = random_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace quillmor::platform
