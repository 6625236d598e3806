#pragma once
// The environment a game starts with: the launcher's own, less the variables through which the
// JVM would load options or agents nobody asked for, and with the launch's three values, which
// replace any of the same name the launcher itself was started with.

#include <string>
#include <vector>

namespace quillmor::game::launch {

struct LaunchValues {
  std::string broker_port;  // decimal
  std::string broker_key;
  std::string release_id;
};

// `inherited` holds "NAME=value" entries; their order is kept, and the three launch values
// follow in the order QUILLMOR_LAUNCHER_PORT, QUILLMOR_LAUNCHER_KEY, QUILLMOR_RELEASE_ID.
std::vector<std::string> game_environment(const std::vector<std::string>& inherited, const LaunchValues& values);

}  // namespace quillmor::game::launch
