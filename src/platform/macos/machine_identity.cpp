#include "platform/machine_identity.h"

#include <ifaddrs.h>
#include <net/if_dl.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/ioreg.h"
#include "platform/tool_output.h"

namespace quillmor::platform {

std::optional<std::string> platform_uuid() {
  auto output = tool_output("/usr/sbin/ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (!output) return std::nullopt;
  return ioreg_platform_uuid(*output);
}

// The link-level entries of the interface list; macOS reports the burnt-in address there.
std::vector<HardwareAddress> hardware_addresses() {
  std::vector<HardwareAddress> addresses;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_LINK) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_dl*>(entry->ifa_addr);
    if (link->sdl_alen != 6) continue;
    HardwareAddress address{};
    std::memcpy(address.data(), LLADDR(link), address.size());
    addresses.push_back(address);
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace quillmor::platform
