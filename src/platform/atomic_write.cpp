#include "platform/atomic_write.h"

#include "platform/directory.h"
#include "platform/file_name.h"
#include "platform/file_status.h"
#include "platform/fs.h"
#include "platform/remove_tree.h"

namespace quillmor::platform {

namespace {

// A failed write leaves nothing behind at the temporary name: a full volume must not keep an
// empty or partial file there.
void discard(const std::filesystem::path& temporary) { (void)remove_file(temporary); }

}  // namespace

Result<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto error = make_directories(path.parent_path())) return error;
  }
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  // Whatever stands at the temporary name goes first (a link is removed, never followed), so
  // the new file is created there exclusively.
  if (auto error = remove_tree(temporary); error && error != std::errc::no_such_file_or_directory) return error;
  if (auto written = platform::write_synced(temporary, bytes)) {
    discard(temporary);
    return written;
  }
  if (auto error = rename_file(temporary, path)) {
    discard(temporary);
    return error;
  }
  return {};
}

Result<void, std::error_code> write_atomically_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  if (auto status = status_of(path, Links::NotFollowed); status && status->kind == FileKind::Regular) {
    if (auto held = platform::read_file(path); held && *held == bytes) return {};
  }
  return write_atomically(path, bytes);
}

}  // namespace quillmor::platform
