#include "game/launch/game_environment.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillmor::game::launch {
namespace {

constexpr std::array<std::string_view, 6> kLeftOut{
    "JAVA_TOOL_OPTIONS",      "_JAVA_OPTIONS",         "JDK_JAVA_OPTIONS",
    "QUILLMOR_LAUNCHER_PORT", "QUILLMOR_LAUNCHER_KEY", "QUILLMOR_RELEASE_ID",
};

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool is_left_out(std::string_view entry) {
  return std::find(kLeftOut.begin(), kLeftOut.end(), name_of(entry)) != kLeftOut.end();
}

}  // namespace

std::vector<std::string> game_environment(const std::vector<std::string>& inherited, const LaunchValues& values) {
  std::vector<std::string> entries;
  entries.reserve(inherited.size() + 3);
  // Every entry of a left-out name goes, also a second one of the same name.
  for (const auto& entry : inherited) {
    if (!is_left_out(entry)) entries.push_back(entry);
  }
  entries.push_back("QUILLMOR_LAUNCHER_PORT=" + values.broker_port);
  entries.push_back("QUILLMOR_LAUNCHER_KEY=" + values.broker_key);
  entries.push_back("QUILLMOR_RELEASE_ID=" + values.release_id);
  return entries;
}

}  // namespace quillmor::game::launch
