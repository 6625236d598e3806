#pragma once
// Collecting the hardware identifier of this machine: the platform UUID and up to four global
// network addresses, chosen, normalised and hashed.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/hwid/hardware_id.h"
#include "game/hwid/values.h"

namespace quillmor::game::hwid {

// Where the raw values come from; the system's own probes by default.
struct Sources {
  std::function<std::optional<std::string>()> platform_uuid;    // the raw text, none when unknown
  std::function<std::vector<MacAddress>()> hardware_addresses;  // in the system's order
};
Sources system_sources();

// The identifier from raw values: the UUID first; of the addresses, the global ones sorted and
// without duplicates, the first four of them; each value then normalised and hashed, dropped when
// normalisation refuses it (an address dropped that way leaves its place empty). None when no
// component remains.
std::optional<HardwareId> identify(const std::optional<std::string>& platform_uuid,
                                   const std::vector<MacAddress>& addresses);

// Blocks (a child process, a walk of the interfaces): run it on the pool for blocking calls.
std::optional<HardwareId> collect(const Sources& sources = system_sources());

}  // namespace quillmor::game::hwid
