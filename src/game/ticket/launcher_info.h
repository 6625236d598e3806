#pragma once
// The launcher's description of itself that goes with a launch, each ticket request and a crash
// report.

#include <string>

#include <nlohmann/json.hpp>

namespace quillmor::game::ticket {

struct LauncherInfo {
  std::string version;  // the application version
  std::string os;       // "macos"
  std::string arch;     // "aarch64"
  std::string channel;  // the release channel of the launch, "stable" or "beta"

  // {"version", "os", "arch", "channel"}, in this order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const LauncherInfo&, const LauncherInfo&) = default;
};

}  // namespace quillmor::game::ticket
