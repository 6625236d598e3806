/*
 * Checks that game_environment drops JVM option variables and earlier launch values from an
 * inherited environment. It keeps every other entry in its order and appends the three launch
 * values.
 */
#include "game/launch/game_environment.h"

#include <gtest/gtest.h>

namespace quillmor::game::launch {
namespace {

TEST(GameEnvironment, JvmOptionVariablesGoAndTheLaunchValuesReplaceInheritedOnes) {
  // Names match whole. JAVA_TOOL_OPTIONS_NOT and QUILLMOR_OTHER survive, while both
  // QUILLMOR_LAUNCHER_PORT entries go, so no duplicate can outlive the new value.
  const std::vector<std::string> inherited{
      "PATH=/usr/bin",
      "JAVA_TOOL_OPTIONS=-javaagent:/tmp/spy.jar",
      "QUILLMOR_LAUNCHER_PORT=1",
      "_JAVA_OPTIONS=-Dx=1",
      "HOME=/home/player",
      "JDK_JAVA_OPTIONS=-Dy=2",
      "QUILLMOR_LAUNCHER_PORT=2",
      "QUILLMOR_RELEASE_ID=old",
      "QUILLMOR_LAUNCHER_KEY=stale",
      "JAVA_TOOL_OPTIONS_NOT=kept",
      "QUILLMOR_OTHER=kept",
      "EMPTY=",
  };
  // The launch values always come last, in the order port, key, release id.
  EXPECT_EQ(game_environment(inherited, {"40123", "k3y", "2026-12-16-1"}),
            (std::vector<std::string>{"PATH=/usr/bin", "HOME=/home/player", "JAVA_TOOL_OPTIONS_NOT=kept",
                                      "QUILLMOR_OTHER=kept", "EMPTY=", "QUILLMOR_LAUNCHER_PORT=40123",
                                      "QUILLMOR_LAUNCHER_KEY=k3y", "QUILLMOR_RELEASE_ID=2026-12-16-1"}));
}

TEST(GameEnvironment, AnEmptyEnvironmentGetsOnlyTheLaunchValues) {
  EXPECT_EQ(game_environment({}, {"1", "k", "r"}),
            (std::vector<std::string>{"QUILLMOR_LAUNCHER_PORT=1", "QUILLMOR_LAUNCHER_KEY=k", "QUILLMOR_RELEASE_ID=r"}));
}

}  // namespace
}  // namespace quillmor::game::launch
