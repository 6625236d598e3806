/*
 * Checks is_acceptable_server against hosts and ports it must accept or refuse.
 */
#include "game/launch/server_check.h"

#include <gtest/gtest.h>

namespace quillmor::game::launch {
namespace {

TEST(ServerCheck, HostsAndPorts) {
  struct Case {
    std::string_view host;
    std::uint16_t port;
    bool acceptable;
  };
  // Port 0 fails. IPv6 may be bare or in one pair of brackets, and letters of either case pass.
  // Empty names, unbalanced or doubled brackets, underscores, spaces, control characters and
  // non-ASCII bytes fail.
  const Case cases[] = {
      {"play.demo.test", 25565, true},
      {"203.0.113.5", 7000, true},
      {"[::1]", 25565, true},
      {"::1", 25565, true},
      {"Mixed-Case.Example", 1, true},
      {"play.demo.test", 0, false},
      {"", 25565, false},
      {"[]", 25565, false},
      {"[::1", 25565, false},
      {"::1]", 25565, false},
      {"[[::1]]", 25565, false},
      {"under_score.test", 25565, false},
      {"host --demo", 25565, false},
      {"host\n", 25565, false},
      {"h\xc3\xa9te", 25565, false},
      {"[", 25565, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_acceptable_server(c.host, c.port), c.acceptable) << "'" << c.host << "' port " << c.port;
  }
}

}  // namespace
}  // namespace quillmor::game::launch
