#include "platform/linux/machine_identity.h"

#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/text/utf8.h"
#include "platform/file.h"
#include "platform/machine_identity.h"
#include "platform/socket.h"

namespace quillmor::platform {
namespace linux_os {
namespace {

// Both files hold one short line; anything longer is not what they should be.
constexpr std::size_t kMaxIdentityFile = 4096;

// The text of a small regular file, or none. Non-blocking, so a FIFO put in its place cannot
// hold the launch up.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  auto file = File::open_without_waiting(path);
  if (!file) return std::nullopt;
  auto status = file->status();
  if (!status || status->kind != FileKind::Regular) return std::nullopt;
  std::string buffer(kMaxIdentityFile + 1, '\0');
  auto filled = file->read_at(buffer, 0);
  if (!filled || *filled > kMaxIdentityFile) return std::nullopt;
  buffer.resize(*filled);
  return buffer;
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || text::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

// The permanent address the driver reports for the interface (ETHTOOL_GPERMADDR needs no
// privilege); none when it has none or it is all zero, as for most virtual interfaces.
std::optional<HardwareAddress> permanent_address(int probe, const char* name) {
  // The request is a header followed by room for the address (the kernel's MAX_ADDR_LEN).
  constexpr std::size_t kRoom = 32;
  alignas(struct ethtool_perm_addr) unsigned char buffer[sizeof(struct ethtool_perm_addr) + kRoom] = {};
  auto* request = reinterpret_cast<struct ethtool_perm_addr*>(buffer);
  request->cmd = ETHTOOL_GPERMADDR;
  request->size = kRoom;
  struct ifreq ifr {};
  const std::size_t length = std::strlen(name);
  if (length >= sizeof(ifr.ifr_name)) return std::nullopt;
  std::memcpy(ifr.ifr_name, name, length);
  ifr.ifr_data = reinterpret_cast<char*>(buffer);
  if (::ioctl(probe, SIOCETHTOOL, &ifr) != 0 || request->size != 6) return std::nullopt;
  HardwareAddress address{};
  std::memcpy(address.data(), buffer + sizeof(struct ethtool_perm_addr), address.size());
  if (std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return address;
}

}  // namespace

std::optional<std::string> platform_uuid_from(const std::filesystem::path& dmi_product_uuid,
                                              const std::filesystem::path& machine_id) {
  if (auto uuid = non_blank(read_small_file(dmi_product_uuid))) return uuid;
  return non_blank(read_small_file(machine_id));
}

}  // namespace linux_os

std::optional<std::string> platform_uuid() {
  return linux_os::platform_uuid_from(linux_os::kDmiProductUuid, linux_os::kMachineId);
}

std::vector<HardwareAddress> hardware_addresses() {
  std::vector<HardwareAddress> addresses;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  // Any socket carries the ethtool request; without one the current addresses are used.
  int probe = open_socket(AF_INET, SOCK_DGRAM, 0);
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    std::optional<HardwareAddress> permanent;
    if (probe >= 0 && entry->ifa_name != nullptr) permanent = linux_os::permanent_address(probe, entry->ifa_name);
    HardwareAddress current{};
    std::memcpy(current.data(), link->sll_addr, current.size());
    addresses.push_back(permanent.value_or(current));
  }
  if (probe >= 0) close_socket(probe);
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace quillmor::platform
