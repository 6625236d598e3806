// The hardware identifier's rules: which addresses count, normalisation, the tagged hash
// (checked against Python's hashlib), and the choice of components.

#include "game/hwid/collect.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/hwid/values.h"
#include "support/child_process.h"

namespace quillmor::game::hwid {
namespace {

// Builds a six-byte address from its bytes, in the order given.
MacAddress mac(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e, std::uint8_t f) {
  return {a, b, c, d, e, f};
}

TEST(HardwareIdValues, OnlyGlobalPhysicalAddressesAreUsed) {
  struct Row {
    MacAddress address;
    bool global;
  };
  // An address is not global if its first byte has the multicast bit (0x01) or the locally
  // administered bit (0x02) set, or if it is all zero. Several fixed three-byte prefixes are
  // refused too, yet 00:50:57, one above the refused 00:50:56, passes, which shows the whole
  // prefix is compared. 44:44:… passes here even though normalize refuses it.
  const std::vector<Row> rows = {
      {mac(0x00, 0x11, 0x22, 0x33, 0x44, 0x55), true},  {mac(0x44, 0x44, 0x44, 0x44, 0x44, 0x44), true},
      {mac(0x02, 0x11, 0x22, 0x33, 0x44, 0x55), false}, {mac(0x01, 0x00, 0x5e, 0x00, 0x00, 0x01), false},
      {mac(0x03, 0x00, 0x00, 0x00, 0x00, 0x01), false}, {mac(0x00, 0x00, 0x00, 0x00, 0x00, 0x00), false},
      {mac(0x00, 0x00, 0x00, 0x00, 0x00, 0x01), true},  {mac(0x00, 0x50, 0x56, 0x01, 0x02, 0x03), false},
      {mac(0x00, 0x0c, 0x29, 0x00, 0x00, 0x01), false}, {mac(0x00, 0x05, 0x69, 0x00, 0x00, 0x01), false},
      {mac(0x00, 0x1c, 0x14, 0x00, 0x00, 0x01), false}, {mac(0x00, 0x15, 0x5d, 0x00, 0x00, 0x01), false},
      {mac(0x08, 0x00, 0x27, 0x00, 0x00, 0x01), false}, {mac(0x00, 0x1c, 0x42, 0x00, 0x00, 0x01), false},
      {mac(0x00, 0x16, 0x3e, 0x00, 0x00, 0x01), false}, {mac(0x00, 0x50, 0x57, 0x01, 0x02, 0x03), true},
  };
  for (const auto& row : rows) EXPECT_EQ(is_global_mac(row.address), row.global) << format_mac(row.address);
  // Lowercase hex pairs joined by colons, keeping leading zeros.
  EXPECT_EQ(format_mac(mac(0x0a, 0xbc, 0x00, 0xff, 0x10, 0x09)), "0a:bc:00:ff:10:09");
}

TEST(HardwareIdValues, NormalizeRefusesPlaceholdersAndDegenerateValues) {
  struct Row {
    std::string value;
    std::optional<std::string> normalised;
  };
  // Outer white space and NUL bytes are trimmed and letters lowercased. Listed placeholder texts
  // are refused in any case, but only as the whole value, so "none at all" is kept. A value is
  // also refused when it has no letters or digits, only one character, or a single character
  // repeated among separators.
  const std::vector<Row> rows = {
      {"4C4C4544-0042-3510-8052-B4C04F4E4B32", "4c4c4544-0042-3510-8052-b4c04f4e4b32"},
      {"  4c4c4544-0042\t\n", "4c4c4544-0042"},
      {std::string("\0\0 ab \0", 7), "ab"},
      {std::string(" \0ab\0 ", 6), "ab"},
      {"03000200-0400-0500-0006-000700080009", std::nullopt},
      {"00000000-0000-0000-0000-000000000000", std::nullopt},
      {"None", std::nullopt},
      {"  DEFAULT STRING ", std::nullopt},
      {"Not Applicable", std::nullopt},
      {"To Be Filled By O.E.M.", std::nullopt},
      {"none at all", "none at all"},
      {"44:44:44:44:44:44", std::nullopt},
      {"ab", "ab"},
      {"a-a", std::nullopt},
      {"a", std::nullopt},
      {"-:. ", std::nullopt},
      {"", std::nullopt},
      {"A.b", "a.b"},
  };
  for (const auto& row : rows) EXPECT_EQ(normalize(row.value), row.normalised) << row.value;
}

// The digest an independent implementation gives: Python's hashlib over the same bytes.
std::string python_sha256(const std::string& kind, const std::string& value) {
  // Feeds the tag, the kind, a line feed and the value to a separate digest, so both
  // implementations must agree byte for byte.
  testing::ChildOptions options;
  options.program = "/usr/bin/python3";
  options.args = {"-c",
                  "import hashlib, sys\n"
                  "tag = b'quillmor-hwid-v1\\n'\n"
                  "kind, value = sys.argv[1].encode(), sys.argv[2].encode()\n"
                  "print(hashlib.sha256(tag + kind + b'\\n' + value).hexdigest())\n",
                  kind, value};
  testing::ChildProcess python(options);
  std::string out = python.read_all_stdout();
  EXPECT_EQ(python.wait(), 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(HardwareIdValues, HashesAreTaggedPerKindAndMatchAnIndependentDigest) {
  // The tag is 17 bytes ending in a line feed, matching the script's "quillmor-hwid-v1" plus "\n".
  EXPECT_EQ(kHashTag.size(), 17u);
  EXPECT_EQ(kHashTag.back(), '\n');
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"mac", "00:11:22:33:44:55"},
      {"platform_uuid", "00:11:22:33:44:55"},
      {"platform_uuid", "4c4c4544-0042-3510-8052-b4c04f4e4b32"},
      {"mac", ""},
  };
  for (const auto& [kind, value] : inputs) EXPECT_EQ(hash(kind, value), python_sha256(kind, value)) << kind << value;
  // The kind is part of the hashed bytes, so one value hashed as two kinds gives two different
  // digests.
  EXPECT_NE(hash("mac", "00:11:22:33:44:55"), hash("platform_uuid", "00:11:22:33:44:55"));
  // Normalising first makes case and outer white space irrelevant to the hash.
  EXPECT_EQ(*normalize("  4C4C4544-0042 "), *normalize("4c4c4544-0042"));
}

Component mac_component(const std::string& text) { return {"mac", hash("mac", text)}; }

TEST(HardwareIdCollect, TheUuidFirstThenUpToFourSortedAddressesChosenBeforeNormalising) {
  // The uuid is lowercased and placed first. The addresses are sorted, so 00:11:… comes before
  // 00:22:… even though it was given second.
  auto id = identify("4C4C4544-0042", {mac(0x00, 0x22, 0, 0, 0, 1), mac(0x00, 0x11, 0, 0, 0, 1)});
  ASSERT_TRUE(id);
  EXPECT_EQ(id->components, (std::vector<Component>{{"platform_uuid", hash("platform_uuid", "4c4c4544-0042")},
                                                    mac_component("00:11:00:00:00:01"),
                                                    mac_component("00:22:00:00:00:01")}));

  // Six global addresses (one twice, one virtual, one local) give the four smallest.
  std::vector<MacAddress> many;
  // Six addresses from …:06 down to …:01, then a repeat of …:03, one with a refused prefix, and
  // one locally administered.
  for (std::uint8_t i = 6; i >= 1; --i) many.push_back(mac(0x00, 0x10, 0, 0, 0, i));
  many.push_back(mac(0x00, 0x10, 0, 0, 0, 3));
  many.push_back(mac(0x00, 0x50, 0x56, 0, 0, 0));
  many.push_back(mac(0x02, 0x00, 0, 0, 0, 0));
  // Repeats are removed before four are taken; otherwise …:03 would appear twice and …:04 would be
  // missing.
  id = identify(std::nullopt, many);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->components,
            (std::vector<Component>{mac_component("00:10:00:00:00:01"), mac_component("00:10:00:00:00:02"),
                                    mac_component("00:10:00:00:00:03"), mac_component("00:10:00:00:00:04")}));

  // 44:44:44:44:44:44 is among the four smallest, so normalisation drops it and no fifth moves up.
  std::vector<MacAddress> with_degenerate = {mac(0x44, 0x44, 0x44, 0x44, 0x44, 0x44), mac(0x00, 0, 0, 0, 0, 1),
                                             mac(0x00, 0, 0, 0, 0, 2), mac(0x00, 0, 0, 0, 0, 3),
                                             mac(0x50, 0, 0, 0, 0, 4)};
  // Sorted, the global addresses run …:01, …:02, …:03, 44:44:…, 50:…. The first four are chosen,
  // normalize then drops 44:44:…, and 50:… stays out, leaving three.
  id = identify(std::nullopt, with_degenerate);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->components,
            (std::vector<Component>{mac_component("00:00:00:00:00:01"), mac_component("00:00:00:00:00:02"),
                                    mac_component("00:00:00:00:00:03")}));

  // A refused uuid and an address with a refused prefix leave no component, so there is no
  // identifier.
  EXPECT_FALSE(identify("03000200-0400-0500-0006-000700080009", {mac(0x00, 0x50, 0x56, 1, 2, 3)}));
  EXPECT_FALSE(identify(std::nullopt, {}));
  // Empty sources yield no identifier either.
  EXPECT_FALSE(collect(Sources{}));
}

TEST(HardwareIdCollect, WritesComponentsInKeyOrder) {
  // Components are written in their stored order, each object giving kind before hash.
  HardwareId id{{{"platform_uuid", "aa"}, {"mac", "bb"}}};
  EXPECT_EQ(id.to_json().dump(), R"({"components":[{"kind":"platform_uuid","hash":"aa"},{"kind":"mac","hash":"bb"}]})");
}

}  // namespace
}  // namespace quillmor::game::hwid
