#pragma once
// Whether this machine is likely to run the game well: the installed memory and whether macOS
// is older than the game supports. The page shows a warning from it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "async/asio.h"
#include "base/error/error.h"
#include "base/error/result.h"

namespace quillmor::game::system {

inline constexpr std::uint64_t kLowMemoryMb = 3584;
inline constexpr std::uint32_t kOldestMacosMajor = 12;

struct SystemCheck {
  std::optional<std::uint64_t> memory_mb;
  bool low_memory = false;
  bool os_outdated = false;

  // {"memoryMb":...,"lowMemory":...,"osOutdated":...}, memoryMb null when unknown.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const SystemCheck&, const SystemCheck&) = default;
};

// The major version in the product version text ("15.1\n" gives 15); none when it does not read
// as an unsigned 32-bit number before the first dot.
std::optional<std::uint32_t> major_version(std::string_view product_version);

// The verdict on known or unknown facts.
SystemCheck judge(std::optional<std::uint64_t> memory_mb, std::optional<std::uint32_t> os_major);

// Blocking: asks the platform's probes (child processes on macOS). Never fails.
SystemCheck check();

// The command's body: the check on the pool for blocking calls; "unexpected" when that task
// cannot complete.
async::Task<Result<SystemCheck>> system_check();
// The same with another blocking check in place of check().
async::Task<Result<SystemCheck>> system_check(std::function<SystemCheck()> probe);

}  // namespace quillmor::game::system
