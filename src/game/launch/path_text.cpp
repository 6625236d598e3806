#include "game/launch/path_text.h"

#include "base/error/codes.h"
#include "base/error/error.h"
#include "base/log/log.h"
#include "base/text/utf8.h"

namespace quillmor::game::launch {

Result<std::string> path_str(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string shown = text::lossy_utf8(bytes);
  if (shown == bytes) return bytes;
  log::line("game path is not valid UTF-8: " + shown);
  return Error(error::codes::kStorageUnavailable);
}

}  // namespace quillmor::game::launch
