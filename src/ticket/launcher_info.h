#pragma once
// The launcher's description of itself that goes with a launch and with a crash report.

#include <string>

namespace quillmor::ticket {

struct LauncherInfo {
  std::string version;  // the application version
  std::string os;       // "macos"
  std::string arch;     // "aarch64"
  std::string channel;  // the release channel of the launch, "stable" or "beta"

  friend bool operator==(const LauncherInfo&, const LauncherInfo&) = default;
};

}  // namespace quillmor::ticket
