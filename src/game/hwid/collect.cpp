#include "game/hwid/collect.h"

#include <algorithm>
#include <utility>

#include "platform/machine_identity.h"

namespace quillmor::game::hwid {
namespace {

constexpr std::size_t kMaxAddresses = 4;

void add_component(std::vector<Component>& components, std::string_view kind, std::string_view value) {
  if (auto normalised = normalize(value)) components.push_back({std::string(kind), hash(kind, *normalised)});
}

}  // namespace

Sources system_sources() { return {platform::platform_uuid, platform::hardware_addresses}; }

std::optional<HardwareId> identify(const std::optional<std::string>& platform_uuid,
                                   const std::vector<MacAddress>& addresses) {
  std::vector<std::string> texts;
  for (const MacAddress& address : addresses) {
    if (is_global_mac(address)) texts.push_back(format_mac(address));
  }
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  if (texts.size() > kMaxAddresses) texts.resize(kMaxAddresses);

  HardwareId id;
  if (platform_uuid) add_component(id.components, "platform_uuid", *platform_uuid);
  for (const std::string& text : texts) add_component(id.components, "mac", text);
  if (id.components.empty()) return std::nullopt;
  return id;
}

std::optional<HardwareId> collect(const Sources& sources) {
  std::optional<std::string> uuid = sources.platform_uuid ? sources.platform_uuid() : std::nullopt;
  std::vector<MacAddress> addresses = sources.hardware_addresses ? sources.hardware_addresses()
                                                                 : std::vector<MacAddress>();
  return identify(uuid, addresses);
}

}  // namespace quillmor::game::hwid
