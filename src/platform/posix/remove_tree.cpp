#include "platform/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/posix/mount_of.h"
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

// One removal: the mount it stays on.
struct Tree {
  MountId mount;
};

// A folder of the tree, open to pass through it, and where it is.
struct At {
  const File& folder;
  const std::string& where;
};

// The error of taking the name `name` out of `at`: a refusal of the folder's permissions (or
// its sticky bit) names the folder, anything else the entry.
IoError removal_failed(const At& at, std::string_view name, const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return IoError::at(at.where, error);
  }
  return IoError::at(entry_below(at.where, name), error);
}

IoResult<void> remove_at(const Tree& tree, const At& at, const std::string& name, std::optional<FileKind> listed);

// The folder `name` of `at`, open for listing. It is opened once, to pass through, and every
// later step reaches it through that descriptor: what the name comes to stand for meanwhile is
// never listed or changed. A folder of this user's that cannot be listed as it stands gets its
// permissions through the name, a link there refused, and is then opened for reading through the
// first descriptor, which fails if the name had come to stand for another folder.
IoResult<File> open_to_empty(const Tree& tree, const At& at, const std::string& name, const std::string& where) {
  auto passing = File::open_folder_in(at.folder, name, File::FolderUse::PassThrough);
  if (!passing) return IoError::at(where, passing.error());
  struct ::stat status {};
  if (::fstat(passing->native(), &status) != 0) return IoError::at(where, last_system_error());
  auto mount = mount_of(passing->native());
  if (!mount) return IoError::at(where, mount.error());
  if (*mount != tree.mount) return IoError::at(where, std::make_error_code(std::errc::device_or_resource_busy));

  auto readable = File::open_folder_in(*passing, ".", File::FolderUse::Read);
  if (!readable && readable.error() == std::errc::permission_denied && needs_permissions(status) &&
      ::fchmodat(at.folder.native(), name.c_str(), with_emptying(status), AT_SYMLINK_NOFOLLOW) == 0) {
    readable = File::open_folder_in(*passing, ".", File::FolderUse::Read);
  } else if (readable && needs_permissions(status)) {
    if (auto error = readable->set_permissions(with_emptying(status))) return IoError::at(where, error);
  }
  if (!readable) return IoError::at(where, readable.error());
  return std::move(readable).value();
}

// Empties the folder `name` of `at` and removes it. The first entry that cannot be removed
// ends it.
IoResult<void> remove_folder_at(const Tree& tree, const At& at, const std::string& name) {
  const std::string where = entry_below(at.where, name);
  {
    auto folder = open_to_empty(tree, at, name, where);
    if (!folder) return std::move(folder).error();
    auto entries = list_directory(*folder);
    if (!entries) return IoError::at(where, entries.error());
    const At inside{*folder, where};
    for (const auto& entry : *entries) {
      auto removed = remove_at(tree, inside, entry.name, entry.kind);
      if (!removed && !removed.error().is_not_found()) return removed;
    }
  }
  if (::unlinkat(at.folder.native(), name.c_str(), AT_REMOVEDIR) == 0) return {};
  return removal_failed(at, name, last_system_error());
}

// Removes the entry `name` of `at`; `listed` is its kind as a listing stated it. A name that is
// no folder goes in one step, a link as itself.
IoResult<void> remove_at(const Tree& tree, const At& at, const std::string& name, std::optional<FileKind> listed) {
  if (listed == FileKind::Directory) return remove_folder_at(tree, at, name);
  if (::unlinkat(at.folder.native(), name.c_str(), 0) == 0) return {};
  const std::error_code unlinked = last_system_error();
  if (unlinked == std::errc::no_such_file_or_directory) return IoError::at(entry_below(at.where, name), unlinked);
  struct ::stat status {};
  if (::fstatat(at.folder.native(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return IoError::at(entry_below(at.where, name), last_system_error());
  }
  if (!S_ISDIR(status.st_mode)) return removal_failed(at, name, unlinked);
  return remove_folder_at(tree, at, name);
}

}  // namespace

IoResult<void> remove_tree(const Folder& folder, std::string_view name) {
  const std::string text(name);
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) {
    return IoError::at(folder.where(name), std::make_error_code(std::errc::invalid_argument));
  }
  auto mount = mount_of(folder.file().native());
  if (!mount) return IoError::at(folder.where(), mount.error());
  return remove_at(Tree{*mount}, At{folder.file(), folder.where()}, text, std::nullopt);
}

std::error_code remove_tree(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  auto folder = Folder::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!folder) return folder.error().code();
  auto removed = remove_tree(*folder, name.native());
  return removed ? std::error_code() : removed.error().code();
}

}  // namespace quillmor::platform
