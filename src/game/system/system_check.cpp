#include "game/system/system_check.h"

#include <limits>
#include <optional>
#include <utility>

#include "async/runtime.h"
#include "base/error/error.h"
#include "base/text/utf8.h"
#include "platform/probes.h"
#include "platform/tool_text.h"

namespace quillmor::game::system {

nlohmann::ordered_json SystemCheck::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["memoryMb"] = memory_mb ? nlohmann::ordered_json(*memory_mb) : nlohmann::ordered_json(nullptr);
  out["lowMemory"] = low_memory;
  out["osOutdated"] = os_outdated;
  return out;
}

std::optional<std::uint32_t> major_version(std::string_view product_version) {
  std::string_view text = text::trim_white_space(product_version);
  text = text.substr(0, text.find('.'));
  auto major = platform::parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!major) return std::nullopt;
  return static_cast<std::uint32_t>(*major);
}

SystemCheck judge(std::optional<std::uint64_t> memory_mb, std::optional<std::uint32_t> os_major) {
  return SystemCheck{
      .memory_mb = memory_mb,
      .low_memory = memory_mb.has_value() && *memory_mb < kLowMemoryMb,
      .os_outdated = os_major.has_value() && *os_major < kOldestMacosMajor,
  };
}

SystemCheck check() {
  const auto memory_mb = platform::total_memory_mb();
  const auto version = platform::os_product_version();
  return judge(memory_mb, version ? major_version(*version) : std::nullopt);
}

async::Task<Result<SystemCheck>> system_check() { return system_check(check); }

async::Task<Result<SystemCheck>> system_check(std::function<SystemCheck()> probe) {
  // The pool hands back an optional: a task's result must be default-constructible.
  auto boxed = [probe = std::move(probe)] { return std::optional<SystemCheck>(probe()); };
  std::optional<SystemCheck> result;
  try {
    result = co_await async::blocking(std::move(boxed));
  } catch (...) {
    result.reset();
  }
  if (!result) co_return Error::unexpected();
  co_return *result;
}

}  // namespace quillmor::game::system
