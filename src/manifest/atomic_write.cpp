#include "manifest/atomic_write.h"

#include "platform/fs.h"

namespace quillmor::manifest::state {

Result<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return error;
  }
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  if (auto written = platform::write_synced(temporary, bytes)) return written;
  std::filesystem::rename(temporary, path, error);
  if (error) return error;
  return {};
}

}  // namespace quillmor::manifest::state
