#include "game/launch/path_text.h"

#include "error/error.h"
#include "log/log.h"

namespace quillmor::game::launch {

Result<std::string> path_str(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string shown = log::valid_utf8(bytes);
  if (shown == bytes) return bytes;
  log::line("game path is not valid UTF-8: " + shown);
  return Error("storage_unavailable");
}

}  // namespace quillmor::game::launch
