#include "platform/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/system_error.h"

namespace quillmor::platform {

namespace {

// What the owner needs of a folder to empty it: to list it, to reach what it holds and to take
// names out of it.
constexpr ::mode_t kEmptying = S_IRWXU;

bool needs_permissions(const struct ::stat& status) {
  return status.st_uid == ::geteuid() && (status.st_mode & kEmptying) != kEmptying;
}

::mode_t with_emptying(const struct ::stat& status) { return (status.st_mode & 07777) | kEmptying; }

// The folder `name` in `parent`, opened to be emptied. One that this user owns and may not even
// open gets its permissions through the name (a link there is refused, never followed); one
// that opens gets them through the open folder itself.
Result<File, std::error_code> open_to_empty(const File& parent, const char* name) {
  auto folder = File::open_folder_in(parent, name);
  if (!folder && folder.error() == std::errc::permission_denied) {
    struct ::stat status {};
    if (::fstatat(parent.native(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
        needs_permissions(status) &&
        ::fchmodat(parent.native(), name, with_emptying(status), AT_SYMLINK_NOFOLLOW) == 0) {
      folder = File::open_folder_in(parent, name);
    }
  }
  if (!folder) return folder;
  struct ::stat status {};
  if (::fstat(folder->native(), &status) != 0) return last_system_error();
  if (needs_permissions(status)) {
    if (auto error = folder->set_permissions(with_emptying(status))) return error;
  }
  return folder;
}

std::error_code remove_at(const File& parent, const char* name, std::optional<FileKind> listed);

// Empties the folder `name` in `parent` and removes it. The first entry that cannot be removed
// ends it.
std::error_code remove_folder_at(const File& parent, const char* name) {
  {
    auto folder = open_to_empty(parent, name);
    if (!folder) return folder.error();
    auto entries = list_directory(*folder);
    if (!entries) return entries.error();
    for (const auto& entry : *entries) {
      const std::error_code error = remove_at(*folder, entry.name.c_str(), entry.kind);
      if (error && error != std::errc::no_such_file_or_directory) return error;
    }
  }
  return ::unlinkat(parent.native(), name, AT_REMOVEDIR) == 0 ? std::error_code() : last_system_error();
}

// Removes the entry `name` in `parent`; `listed` is its kind as a listing stated it. A name that
// is no folder goes in one step, a link as itself.
std::error_code remove_at(const File& parent, const char* name, std::optional<FileKind> listed) {
  if (listed == FileKind::Directory) return remove_folder_at(parent, name);
  if (::unlinkat(parent.native(), name, 0) == 0) return {};
  const std::error_code unlinked = last_system_error();
  if (unlinked == std::errc::no_such_file_or_directory) return unlinked;
  struct ::stat status {};
  if (::fstatat(parent.native(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return last_system_error();
  if (!S_ISDIR(status.st_mode)) return unlinked;
  return remove_folder_at(parent, name);
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  auto parent = File::open_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!parent) return parent.error();
  return remove_at(*parent, name.c_str(), std::nullopt);
}

}  // namespace quillmor::platform
