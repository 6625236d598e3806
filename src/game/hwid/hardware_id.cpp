#include "game/hwid/hardware_id.h"

namespace quillmor::game::hwid {

nlohmann::ordered_json HardwareId::to_json() const {
  auto list = nlohmann::ordered_json::array();
  for (const Component& component : components) {
    nlohmann::ordered_json item;
    item["kind"] = component.kind;
    item["hash"] = component.hash;
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json out;
  out["components"] = std::move(list);
  return out;
}

}  // namespace quillmor::game::hwid
