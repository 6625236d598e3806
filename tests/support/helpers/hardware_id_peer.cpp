// The hardware-identifier probes of this machine as a separate process, so that a test can run
// them inside a network namespace of its own (unshare -n) with the interfaces it made there.
//   hardware_id_peer addresses   each hardware address the platform reports, one per line
//   hardware_id_peer collect     the identifier from the system's sources, as JSON, or "none"
//   hardware_id_peer nowhere     the same with the platform UUID read from files that do not exist

#include <iostream>
#include <string_view>

#include "game/hwid/collect.h"
#include "platform/linux/machine_identity.h"
#include "platform/machine_identity.h"

namespace {

using namespace quillmor;

void print(const std::optional<game::hwid::HardwareId>& id) {
  std::cout << (id ? id->to_json().dump() : "none") << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "addresses") {
    for (const auto& address : platform::hardware_addresses()) std::cout << game::hwid::format_mac(address) << "\n";
    return 0;
  }
  if (mode == "collect") {
    print(game::hwid::collect());
    return 0;
  }
  if (mode == "nowhere") {
    game::hwid::Sources sources = game::hwid::system_sources();
    sources.platform_uuid = [] {
      return platform::linux_os::platform_uuid_from("/nonexistent/product_uuid", "/nonexistent/machine-id");
    };
    print(game::hwid::collect(sources));
    return 0;
  }
  std::cerr << "usage: hardware_id_peer addresses|collect|nowhere\n";
  return 2;
}
