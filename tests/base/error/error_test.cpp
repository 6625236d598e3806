#include "base/error/error.h"

#include <gtest/gtest.h>

namespace quillmor::error {
namespace {

TEST(Error, JsonCarriesDetailsOnlyWhenThereAreSome) {
  EXPECT_EQ(Error("install_cancelled").to_json().dump(), R"({"code":"install_cancelled"})");
  EXPECT_EQ(Error::with_details("disk_space_low", {{"neededBytes", 20}, {"freeBytes", 10}}).to_json().dump(),
            R"({"code":"disk_space_low","details":{"freeBytes":10,"neededBytes":20}})");
  // A later pair with the same name replaces the earlier value.
  EXPECT_EQ(Error::with_details("disk_space_low", {{"freeBytes", 1}, {"freeBytes", 18446744073709551615ull}})
                .to_json()
                .dump(),
            R"({"code":"disk_space_low","details":{"freeBytes":18446744073709551615}})");
  EXPECT_EQ(Error::with_details("x", {}).to_json().dump(), R"({"code":"x"})");
}

TEST(Error, TextFormIsTheCodeAlone) {
  EXPECT_EQ(Error::with_details("disk_space_low", {{"freeBytes", 1}}).text(), "disk_space_low");
  EXPECT_EQ(Error::unexpected().text(), "unexpected");
  EXPECT_EQ(Error::network().text(), "network_error");
  EXPECT_EQ(Error::keychain().text(), "keychain_unavailable");
}

}  // namespace
}  // namespace quillmor::error
