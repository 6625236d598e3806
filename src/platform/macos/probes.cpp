#include "platform/probes.h"

#include "platform/tool_output.h"

namespace quillmor::platform {
namespace {

constexpr const char* kSysctl = "/usr/sbin/sysctl";

}  // namespace

std::optional<std::uint64_t> total_memory_mb() {
  auto output = tool_output(kSysctl, {"-n", "hw.memsize"});
  if (!output) return std::nullopt;
  return memory_mb_from_byte_count(*output);
}

std::optional<std::string> os_product_version() { return tool_output(kSysctl, {"-n", "kern.osproductversion"}); }

}  // namespace quillmor::platform
