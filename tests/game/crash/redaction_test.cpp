#include "game/crash/redaction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmor::game::crash {
namespace {

TEST(CrashRedaction, SettingsOfTheUserAndTheHomeLoseTheirValuesOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"USER=alice\n", "USER=~\n"},
      {"  HOME = /x  \r\n", "  HOME = ~  \r\n"},
      {"USERNAME=a b", "USERNAME=~"},
      {"user.name=bob\n", "user.name=~\n"},
      {"\tuser.home =/Users/bob\n", "\tuser.home =~\n"},
      {"LOGNAME=bob\nUSERPROFILE=C:\\Users\\bob\nHOMEPATH=\\Users\\bob\n", "LOGNAME=~\nUSERPROFILE=~\nHOMEPATH=~\n"},
      {"USER=\n", "USER=~\n"},
      {"USER=  \r\n", "USER=~  \r\n"},
      {"USER=", "USER=~"},
      // Kept: other case, a longer name, a key that is not at the start of its line.
      {"User=alice\n", "User=alice\n"},
      {"USER_ID=5\n", "USER_ID=5\n"},
      {"MYUSER=x\n", "MYUSER=x\n"},
      {"export USER=alice\n", "export USER=alice\n"},
      {"-Duser.name=bob\n", "-Duser.name=bob\n"},
      {"USER\n=alice\n", "USER\n=alice\n"},
      {"USER alice\n", "USER alice\n"},
      {" \t \r\n", " \t \r\n"},
      // Every line on its own; the last needs no line feed.
      {"a\nUSER=x\nb\nHOME=y", "a\nUSER=~\nb\nHOME=~"},
      // A vertical tab is not a blank: it is part of the value.
      {"USER=\va\n", "USER=~\n"},
      {"\vUSER=a\n", "\vUSER=a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_keys(c.in), c.out) << c.in;
}

TEST(CrashRedaction, HomeVariantsAreLongestFirstWithoutRepeats) {
  EXPECT_EQ(home_variants("/Users/alice"), (std::vector<std::string>{"/Users/alice"}));
  EXPECT_EQ(home_variants("/Users/a b"), (std::vector<std::string>{"/Users/a%20b", "/Users/a b"}));
  EXPECT_EQ(home_variants("C:\\Users\\a b"),
            (std::vector<std::string>{"C:\\\\Users\\\\a b", "C:/Users/a%20b", "C:\\Users\\a b", "C:/Users/a b"}));
  EXPECT_EQ(home_variants("/"), std::vector<std::string>{});
  // Bytes that are not UTF-8 are replaced, as the file names are.
  EXPECT_EQ(home_variants("/home/\xff"), (std::vector<std::string>{"/home/\xEF\xBF\xBD"}));
}

TEST(CrashRedaction, HomeFolderIsReplacedAnywhereInAnyCase) {
  const auto variants = home_variants("/Users/Alice Smith");
  const std::string text =
      "at /Users/Alice Smith/game/x.jar\n"
      "file:///users/alice%20smith/mods\n"
      "/USERS/ALICE SMITH\n"
      "java -Duser.home=/Users/Alice Smith -jar\n"
      "HOME=/Users/Alice Smith\n";
  EXPECT_EQ(redact(text, variants),
            "at ~/game/x.jar\n"
            "file://~/mods\n"
            "~\n"
            "java -Duser.home=~ -jar\n"
            "HOME=~\n");
}

TEST(CrashRedaction, MatchesDoNotOverlapAndBytesOtherThanLettersMustBeEqual) {
  EXPECT_EQ(redact_home("aaaaa", "aa"), "~~a");
  EXPECT_EQ(redact_home("/x/é/", "/X/É/"), "/x/é/");  // only ASCII letters fold
  EXPECT_EQ(redact_home("/x/É/", "/X/É/"), "~");
  EXPECT_EQ(redact_home("/hom", "/home"), "/hom");
}

TEST(CrashRedaction, WithoutAHomeOnlyTheKeysAreRedacted) {
  EXPECT_EQ(redact("/Users/alice/x\nUSER=alice\n", {}), "/Users/alice/x\nUSER=~\n");
}

}  // namespace
}  // namespace quillmor::game::crash
