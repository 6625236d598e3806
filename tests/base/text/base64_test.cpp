#include "base/text/base64.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillmor::text {
namespace {

TEST(Base64, DecodesOnlyCanonicalStandardBase64WithPadding) {
  EXPECT_EQ(decode_base64("AAECAw=="), std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ(decode_base64("+/8="), std::string("\xFB\xFF", 2));
  EXPECT_EQ(decode_base64(""), std::string());
  for (const char* refused : {"AAECAw", "AAECAw=", "AAECAw===", "AAECAx==", "-_8=", " AAECAw==", "AAEC\nAw=="}) {
    EXPECT_EQ(decode_base64(refused), std::nullopt) << refused;
  }
}

TEST(Base64, UrlSafeWithoutPadding) {
  const std::array<std::byte, 2> bytes{std::byte{0xFB}, std::byte{0xFF}};
  EXPECT_EQ(base64url(bytes), "-_8");
  EXPECT_EQ(base64url({}), "");
  const std::array<std::byte, 32> zeros{};
  EXPECT_EQ(base64url(zeros), std::string(43, 'A'));
}

}  // namespace
}  // namespace quillmor::text
