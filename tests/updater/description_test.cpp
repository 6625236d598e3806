#include "updater/description.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/identity.h"

namespace quillmor::updater {
namespace {

std::string description(std::string_view version, std::string_view platforms) {
  return "{\"version\":\"" + std::string(version) + "\",\"notes\":\"\",\"platforms\":" + std::string(platforms) + "}";
}

constexpr std::string_view kEntry = R"({"macos-aarch64":{"url":"https://cdn.test/b","signature":"c2ln"}})";

TEST(UpdateDescription, KeyIsTheLaunchersOwnPlatform) {
  const auto platform = platform::identity();
  EXPECT_EQ(platform_key(), std::string(platform.os) + "-" + std::string(platform.arch));
}

TEST(UpdateDescription, OffersOnlyAStrictlyNewerVersionForThisPlatform) {
  auto found = read_description(description("0.2.1", kEntry), "macos-aarch64", "0.2.0");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (Update{"0.2.1", "https://cdn.test/b", "c2ln"}));

  // Equal, older: no update, whatever the entries say.
  for (auto version : {"0.2.0", "0.1.9", "0.2.0+other", "0.2.1-rc.1"}) {
    auto none = read_description(description(version, "{}"), "macos-aarch64",
                                 version == std::string("0.2.1-rc.1") ? "0.2.1" : "0.2.0");
    ASSERT_TRUE(none) << version << ": " << none.error();
    EXPECT_FALSE(*none) << version;
  }
}

TEST(UpdateDescription, RefusesWhatDoesNotRead) {
  const std::string cases[] = {
      "",
      "[]",
      R"({"version":"0.2.1","version":"0.2.1","platforms":{}})",
      description("0.2.1", "{}"),  // no entry for this platform
      description("0.2.1", R"({"linux-x86_64":{"url":"u","signature":"s"}})"),
      description("0.2.1", R"({"macos-aarch64":{"url":"u"}})"),  // no signature
      description("0.2.1", R"({"macos-aarch64":{"url":1,"signature":"s"}})"),
      description("next", kEntry),  // not a version
      R"({"version":"0.2.1"})",     // no platforms
      R"({"version":0.3,"platforms":{}})",
  };
  for (const auto& body : cases) {
    auto read = read_description(body, "macos-aarch64", "0.2.0");
    EXPECT_FALSE(read) << body;
  }
}

}  // namespace
}  // namespace quillmor::updater
