#pragma once
// The single-instance guard: the first launcher of a user holds it; a later launch hands its
// arguments and working directory to the first and ends before it opens any window.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error/result.h"

namespace quillmor::platform {

// What a later launch passes to the running one.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

// Held by the running launcher. Destroying it stops listening and releases the guard, so that
// the next launch becomes the first (as a restart needs).
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

// A launcher was already running and has been told of this launch.
struct AlreadyRunning {};

using SecondLaunchHandler = std::function<void(LaunchRequest)>;
using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, AlreadyRunning>;

// Becomes the first instance for `identifier` in `folder` (a private folder of the user, see
// instance_folder), or signals the one that is. The first instance calls `on_second_launch` on
// the guard's own listener thread for every later launch, until the guard is destroyed. A
// socket left behind by a launcher that has died is taken over. Fails only when neither is
// possible (for example an unusable folder).
Result<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                         const std::string& identifier, const LaunchRequest& self,
                                                         SecondLaunchHandler on_second_launch);

// The user's private runtime folder: $XDG_RUNTIME_DIR, or else a folder of this user's own under
// /tmp, created private when missing. Fails when no such folder is safe to use.
Result<std::filesystem::path, std::string> instance_folder();

}  // namespace quillmor::platform
