#pragma once
// What identifies this machine: its platform UUID and the hardware addresses of its network
// interfaces, raw, as the system reports them. Both block briefly; neither ever fails: a
// source that cannot be read gives nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmor::platform {

using HardwareAddress = std::array<std::uint8_t, 6>;

// The platform UUID as text; none when the system does not tell.
std::optional<std::string> platform_uuid();

// Every six-byte hardware address of the network interfaces, in the system's order; the
// interface's permanent address where the system knows one, so that an address the system
// randomises does not change the answer. Empty when the interfaces cannot be listed.
std::vector<HardwareAddress> hardware_addresses();

}  // namespace quillmor::platform
