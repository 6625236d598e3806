#include "game/ticket/launcher_info.h"

namespace quillmor::game::ticket {

nlohmann::ordered_json LauncherInfo::to_json() const {
  nlohmann::ordered_json out;
  out["version"] = version;
  out["os"] = os;
  out["arch"] = arch;
  out["channel"] = channel;
  return out;
}

}  // namespace quillmor::game::ticket
