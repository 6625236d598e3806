#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file_status.h"
#include "platform/folder.h"
#include "platform/remove_tree.h"
#include "platform/system_error.h"

namespace quillmor::platform {

namespace {

// The open lock file, or the reason there is none. Opening a FIFO does not wait for a reader.
Result<File, std::error_code> open_lock_file(const std::filesystem::path& path) {
  return File::open_for_writing(
      path, {.existing = File::Existing::Keep, .links = Links::NotFollowed, .without_waiting = true});
}

// What open answers for an entry that is no regular file: a link (O_NOFOLLOW), a folder, a
// FIFO without a reader, a socket.
bool names_another_kind(const std::error_code& error) {
  return error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory ||
         error == std::errc::no_such_device_or_address;
}

// An exclusive lock on an open file, taken without waiting; false when another holder has it.
Result<bool, std::error_code> lock_exclusively(const File& file) {
  // flock, not fcntl record locks: those belong to the process, so a second descriptor in the
  // same process would neither conflict nor survive the first one's close.
  while (::flock(file.native(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return last_system_error();
  }
  return true;
}

// The folder that holds the lock file.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Removes what stands at `path` unless it is a regular file (or nothing). The caller holds the
// folder's lock, so no other process of ours replaces the entry meanwhile, and only such a
// process ever removes one: a regular file seen here is never taken away. An error names the
// entry it stopped at below the folder that holds the lock file ("game.lock/theirs").
IoResult<void> remove_unless_regular(const std::filesystem::path& path) {
  auto status = status_of(path, Links::NotFollowed);
  if (!status) {
    if (status.error() == std::errc::no_such_file_or_directory) return {};
    return IoError::at(path.filename().string(), status.error());
  }
  if (status->kind == FileKind::Regular) return {};
  auto folder = Folder::open(folder_of(path));
  if (!folder) return std::move(folder).error();
  auto removed = remove_tree(*folder, path.filename().native());
  if (!removed && removed.error().is_not_found()) return {};
  return removed;
}

// The record of what stands at `path`, when it is a regular file of this process's own user that
// an open for writing refused (`refused`) for its permissions: no launcher could ever hold a lock
// on it, and its owner may take it away. None for anything else, another user's file above all.
std::optional<struct ::stat> unwritable_own_file(const std::filesystem::path& path, const std::error_code& refused) {
  if (refused != std::errc::permission_denied) return std::nullopt;
  struct ::stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return std::nullopt;
  return status;
}

bool unreadable_to_owner(const struct ::stat& status) { return (status.st_mode & S_IRUSR) == 0; }

// The unwritable file opened for reading, without following a link or waiting, only to try its
// lock: a descriptor opened while the file was still writable may hold it yet, and flock on a
// read-only descriptor conflicts with that one. A file its owner may not even read first gets
// the owner's read permission through the name, a link never followed.
Result<File, std::error_code> open_to_try(const std::filesystem::path& path, const struct ::stat& status) {
  auto file = File::open_without_waiting(path, Links::NotFollowed);
  if (file || file.error() != std::errc::permission_denied || !unreadable_to_owner(status)) return file;
  if (::fchmodat(AT_FDCWD, path.c_str(), (status.st_mode & 07777) | S_IRUSR, AT_SYMLINK_NOFOLLOW) != 0) {
    return last_system_error();
  }
  return File::open_without_waiting(path, Links::NotFollowed);
}

// Gives the name of an unwritable lock file to a fresh one, once the old one's lock, taken here,
// shows that no other holder has it. That lock is kept until the fresh one is taken, so that a
// launcher that opened the old file before it became read-only cannot lock it meanwhile and
// think itself alone.
Result<std::optional<FileLock>, std::error_code> replace_unheld(const std::filesystem::path& path, const File& old) {
  auto free = lock_exclusively(old);
  if (!free) return free.error();
  if (!*free) return std::optional<FileLock>();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_system_error();
  return FileLock::try_lock(path);
}

// A fresh lock file in place of the user's own that nobody can open for writing, unless another
// holder has the old one's lock. The file stays as it was when it is not taken away.
Result<std::optional<FileLock>, std::error_code> replace_unwritable(const std::filesystem::path& path,
                                                                    const struct ::stat& status) {
  auto old = open_to_try(path, status);
  if (!old) return old.error();
  auto replaced = replace_unheld(path, *old);
  if ((!replaced || !replaced->has_value()) && unreadable_to_owner(status)) {
    (void)old->set_permissions(status.st_mode & 07777);
  }
  return replaced;
}

}  // namespace

Result<std::optional<FileLock>, std::error_code> FileLock::try_lock(const std::filesystem::path& path) {
  auto file = open_lock_file(path);
  if (!file) return file.error();
  auto locked = lock_exclusively(*file);
  if (!locked) return locked.error();
  if (!*locked) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(std::move(file).value()));
}

Result<std::optional<FileLock>, IoError> FileLock::try_lock_replacing(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  {
    auto file = open_lock_file(path);
    if (!file && !names_another_kind(file.error()) && !unwritable_own_file(path, file.error())) {
      return IoError::at(name, file.error());
    }
    if (file) {
      auto status = file->status();
      if (!status) return IoError::at(name, status.error());
      if (status->kind == FileKind::Regular) {
        auto locked = lock_exclusively(*file);
        if (!locked) return IoError::at(name, locked.error());
        if (!*locked) return std::optional<FileLock>();
        return std::optional<FileLock>(FileLock(std::move(file).value()));
      }
    }
  }
  // Something else stands there. The folder's lock is held only while it is replaced.
  auto folder = File::open_folder(folder_of(path));
  if (!folder) return IoError::from(folder.error());
  auto held = lock_exclusively(*folder);
  if (!held) return IoError::from(held.error());
  if (!*held) return IoError::from(std::make_error_code(std::errc::resource_unavailable_try_again));
  if (auto removed = remove_unless_regular(path); !removed) return std::move(removed).error();
  auto taken = try_lock(path);
  if (taken) return std::move(taken).value();
  // Looked at again under the folder's lock: another process may have replaced it meanwhile.
  auto unwritable = unwritable_own_file(path, taken.error());
  if (!unwritable) return IoError::at(name, taken.error());
  auto replaced = replace_unwritable(path, *unwritable);
  if (!replaced) return IoError::at(name, replaced.error());
  return std::move(replaced).value();
}

}  // namespace quillmor::platform
