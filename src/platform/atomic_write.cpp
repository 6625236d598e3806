#include "platform/atomic_write.h"

#include <string>

#include "platform/directory.h"
#include "platform/file_status.h"
#include "platform/fs.h"
#include "platform/remove_tree.h"

namespace quillmor::platform {

IoResult<void> write_atomically(const Folder& folder, std::string_view name, std::string_view bytes) {
  const std::string temporary = std::string(name) + ".tmp";
  // Whatever stands at the temporary name goes first (a link is removed, never followed), so
  // the new file is created there exclusively.
  if (auto removed = remove_tree(folder, temporary); !removed && !removed.error().is_not_found()) return removed;
  auto written = write_synced(folder, temporary, bytes);
  if (written) written = folder.rename(temporary, folder, name);
  // A failed write leaves nothing behind at the temporary name: a full volume must not keep an
  // empty or partial file there.
  if (!written) (void)folder.remove_file(temporary);
  return written;
}

IoResult<void> write_atomically_if_changed(const Folder& folder, std::string_view name, std::string_view bytes) {
  if (auto status = folder.status(name); status && *status && (*status)->kind == FileKind::Regular) {
    if (auto held = read_file(folder, name); held && *held == bytes) return {};
  }
  return write_atomically(folder, name, bytes);
}

Result<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  auto folder = Folder::make(parent);
  if (!folder) return folder.error().code();
  auto written = write_atomically(*folder, path.filename().native(), bytes);
  if (!written) return written.error().code();
  return {};
}

}  // namespace quillmor::platform
