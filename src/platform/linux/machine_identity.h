#pragma once
// The Linux sources of the machine identity, with the files as parameters so that tests can
// point them elsewhere.

#include <filesystem>
#include <optional>
#include <string>

namespace quillmor::platform::linux_os {

inline constexpr const char* kDmiProductUuid = "/sys/class/dmi/id/product_uuid";
// The system's documented per-machine identifier (machine-id(5)); it leaves the machine only
// hashed.
inline constexpr const char* kMachineId = "/etc/machine-id";

// The firmware's product UUID where that file can be read (usually only by root), otherwise the
// machine id; none when neither holds any text.
std::optional<std::string> platform_uuid_from(const std::filesystem::path& dmi_product_uuid,
                                              const std::filesystem::path& machine_id);

}  // namespace quillmor::platform::linux_os
