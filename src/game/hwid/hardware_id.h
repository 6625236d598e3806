#pragma once
// The hardware identifier sent with every launch and ticket request: hashed components only,
// never the raw values they come from.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmor::game::hwid {

struct Component {
  std::string kind;  // "platform_uuid" or "mac"
  std::string hash;  // 64 lower-case hexadecimal digits

  friend bool operator==(const Component&, const Component&) = default;
};

struct HardwareId {
  std::vector<Component> components;  // the platform UUID first, then the addresses in order

  // {"components": [{"kind", "hash"}, ...]}
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const HardwareId&, const HardwareId&) = default;
};

}  // namespace quillmor::game::hwid
