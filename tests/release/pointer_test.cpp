/*
 * Tests parse_pointer, which reads a channel pointer's JSON text and checks it against the
 * expected environment, channel and CDN base. valid_pointer builds a pointer that passes, and each
 * test changes one part of it. The expected error of each case shows which check refused it and
 * what message that check builds. Running the cases in a fixed order shows that each change trips
 * its own check and no earlier one.
 */
#include "release/pointer.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmor::release::pointer {
namespace {

using J = nlohmann::ordered_json;

// Every manifest URL must sit under this base, written exactly as given here.
const std::string kBase = "https://cdn.example";

// The release id, the manifest URL's path segment and the sequence agree, so any single edit makes
// exactly one field wrong.
J valid_pointer() {
  return J{
      {"schemaVersion", 1},
      {"environment", "staging"},
      {"channel", "stable"},
      {"sequence", 12},
      {"releaseId", "2024.05.01-3"},
      {"manifest",
       {{"url", kBase + "/v1/releases/2024.05.01-3/manifest.json"}, {"sha256", std::string(64, '7')}, {"size", 4096}}}};
}

// The helper takes channel before environment, but parse_pointer expects environment first, then
// channel, then the CDN base.
Result<ChannelPointer, ManifestError> parse(const J& pointer, schema::Channel channel = schema::Channel::Stable,
                                            config::Environment environment = config::Environment::Staging) {
  return parse_pointer(pointer.dump(), environment, channel, kBase);
}

TEST(ParsePointer, ReadsAPointerForThisEnvironmentChannelAndCdn) {
  auto pointer = parse(valid_pointer());
  ASSERT_TRUE(pointer) << pointer.error().message();
  EXPECT_EQ(pointer->environment, "staging");
  EXPECT_EQ(pointer->channel, "stable");
  EXPECT_EQ(pointer->sequence, 12u);
  EXPECT_EQ(pointer->release_id, "2024.05.01-3");
  EXPECT_EQ(pointer->manifest.url, "https://cdn.example/v1/releases/2024.05.01-3/manifest.json");
  EXPECT_EQ(pointer->manifest.size, 4096u);
}

// The expected messages show the rules. A schemaVersion above 1 is LauncherOutdated, not Invalid.
// Environment and channel must match exactly and are case-sensitive, so "Staging" fails. The
// sequence must be positive. The manifest URL is compared as text, so a trailing slash, a query,
// an explicit :443 or an upper-case host all fail. sha256 must be lower-case hex, and the size
// must not be 0.
TEST(ParsePointer, EachCheckInOrder) {
  struct Case {
    const char* name;
    std::function<void(J&)> change;
    ManifestError expected;
  };
  const auto invalid = [](std::string message) { return ManifestError::invalid(std::move(message)); };
  const std::string url = kBase + "/v1/releases/2024.05.01-3/manifest.json";
  const std::vector<Case> cases = {
      {"version 2", [](J& p) { p["schemaVersion"] = 2; }, ManifestError(ManifestError::LauncherOutdated)},
      {"no version", [](J& p) { p.erase("schemaVersion"); }, invalid("pointer: no schemaVersion")},
      {"other channel", [](J& p) { p["channel"] = "beta"; }, invalid("pointer is for staging/beta")},
      {"other environment", [](J& p) { p["environment"] = "prod"; }, invalid("pointer is for prod/stable")},
      {"environment in other case", [](J& p) { p["environment"] = "Staging"; },
       invalid("pointer is for Staging/stable")},
      {"sequence 0", [](J& p) { p["sequence"] = 0; }, invalid("pointer sequence or releaseId")},
      {"release number with leading zero",
       [](J& p) {
         // A release number written "03" is refused even though it means the same number as "3".
         p["releaseId"] = "2024.05.01-03";
         // The URL follows the new id, so only the releaseId rule can refuse this pointer.
         p["manifest"]["url"] = kBase + "/v1/releases/2024.05.01-03/manifest.json";
       },
       invalid("pointer sequence or releaseId")},
      {"trailing slash", [&](J& p) { p["manifest"]["url"] = url + "/"; }, invalid("manifest url " + url + "/")},
      {"added query", [&](J& p) { p["manifest"]["url"] = url + "?x=1"; }, invalid("manifest url " + url + "?x=1")},
      {"explicit default port",
       [](J& p) { p["manifest"]["url"] = "https://cdn.example:443/v1/releases/2024.05.01-3/manifest.json"; },
       invalid("manifest url https://cdn.example:443/v1/releases/2024.05.01-3/manifest.json")},
      {"letter case", [](J& p) { p["manifest"]["url"] = "https://CDN.example/v1/releases/2024.05.01-3/manifest.json"; },
       invalid("manifest url https://CDN.example/v1/releases/2024.05.01-3/manifest.json")},
      {"another release's manifest",
       [](J& p) { p["manifest"]["url"] = "https://cdn.example/v1/releases/2024.05.01-2/manifest.json"; },
       invalid("manifest url https://cdn.example/v1/releases/2024.05.01-2/manifest.json")},
      {"upper-case sha256", [](J& p) { p["manifest"]["sha256"] = std::string(64, 'A'); },
       invalid("manifest sha256 or size")},
      {"size 0", [](J& p) { p["manifest"]["size"] = 0; }, invalid("manifest sha256 or size")},
  };
  for (const Case& c : cases) {
    J pointer = valid_pointer();
    c.change(pointer);
    auto result = parse(pointer);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().message();
  }
}

// Removing any required key gives an Invalid error whose message starts with "pointer: ", not a
// thrown JSON error.
TEST(ParsePointer, MissingOrMistypedKeysAreInvalidPointers) {
  for (const char* key : {"environment", "channel", "sequence", "releaseId", "manifest"}) {
    J pointer = valid_pointer();
    pointer.erase(key);
    auto result = parse(pointer);
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error().kind(), ManifestError::Invalid) << key;
    EXPECT_TRUE(result.error().message().starts_with("pointer: ")) << result.error().message();
  }
  // The sequence and the size must be non-negative integers: -12 and 4096.5 are both refused.
  J negative = valid_pointer();
  negative["sequence"] = -12;
  EXPECT_FALSE(parse(negative));
  J fractional = valid_pointer();
  fractional["manifest"]["size"] = 4096.5;
  EXPECT_FALSE(parse(fractional));
}

// The expected channel and environment come from the caller, so a beta or prod pointer passes when
// the caller asks for that channel and environment, and "local" works the same way.
TEST(ParsePointer, TheBetaChannelAndOtherEnvironmentsReadTheirOwnPointers) {
  J pointer = valid_pointer();
  pointer["channel"] = "beta";
  pointer["environment"] = "prod";
  EXPECT_TRUE(parse(pointer, schema::Channel::Beta, config::Environment::Prod));
  pointer["environment"] = "local";
  EXPECT_TRUE(parse(pointer, schema::Channel::Beta, config::Environment::Local));
}

}  // namespace
}  // namespace quillmor::release::pointer
