#include "base/text/hex.h"

#include <array>

#include <gtest/gtest.h>

namespace quillmor::text {
namespace {

TEST(Hex, TwoLowercaseDigitsPerByte) {
  const std::array<unsigned char, 2> bytes{0x00, 0xff};
  EXPECT_EQ(hex(bytes), "00ff");
  EXPECT_EQ(hex(std::string_view("\x0a\xb7\x10", 3)), "0ab710");
  EXPECT_EQ(hex(std::string_view()), "");
}

TEST(Hex, Sha256OfKnownInputs) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Bytes, not text: an embedded zero counts.
  EXPECT_NE(sha256_hex(std::string_view("a\0b", 3)), sha256_hex("a"));
}

}  // namespace
}  // namespace quillmor::text
