#include "platform/atomic_write.h"

#include "platform/fs.h"

namespace quillmor::platform {

namespace {

// A failed write leaves nothing behind at the temporary name: a full volume must not keep an
// empty or partial file there.
void discard(const std::filesystem::path& temporary) {
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
}

}  // namespace

Result<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return error;
  }
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  // Whatever stands at the temporary name goes first (a link is removed, never followed), so
  // the new file is created there exclusively.
  std::filesystem::remove_all(temporary, error);
  if (error) return error;
  if (auto written = platform::write_synced(temporary, bytes)) {
    discard(temporary);
    return written;
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    discard(temporary);
    return error;
  }
  return {};
}

Result<void, std::error_code> write_atomically_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular) {
    if (auto held = platform::read_file(path); held && *held == bytes) return {};
  }
  return write_atomically(path, bytes);
}

}  // namespace quillmor::platform
