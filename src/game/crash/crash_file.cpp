#include "game/crash/crash_file.h"

namespace quillmor::game::crash {

nlohmann::ordered_json CrashFile::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["size"] = size;
  return out;
}

}  // namespace quillmor::game::crash
