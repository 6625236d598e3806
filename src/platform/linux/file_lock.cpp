#include "platform/file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "platform/file_status.h"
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

// Removes what stands at `path` unless it is a regular file (or nothing). The caller holds the
// folder's lock, so no other process of ours replaces the entry meanwhile, and only such a
// process ever removes one: a regular file seen here is never taken away.
std::error_code remove_unless_regular(const std::filesystem::path& path) {
  auto status = status_of(path, Links::NotFollowed);
  if (!status) return status.error() == std::errc::no_such_file_or_directory ? std::error_code() : status.error();
  if (status->kind == FileKind::Regular) return {};
  const std::error_code error = remove_tree(path);
  return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

// The folder that holds the lock file.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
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

Result<std::optional<FileLock>, std::error_code> FileLock::try_lock_replacing(const std::filesystem::path& path) {
  {
    auto file = open_lock_file(path);
    if (!file && !names_another_kind(file.error())) return file.error();
    if (file) {
      auto status = file->status();
      if (!status) return status.error();
      if (status->kind == FileKind::Regular) {
        auto locked = lock_exclusively(*file);
        if (!locked) return locked.error();
        if (!*locked) return std::optional<FileLock>();
        return std::optional<FileLock>(FileLock(std::move(file).value()));
      }
    }
  }
  // Something else stands there. The folder's lock is held only while it is replaced.
  auto folder = File::open_folder(folder_of(path));
  if (!folder) return folder.error();
  auto held = lock_exclusively(*folder);
  if (!held) return held.error();
  if (!*held) return std::make_error_code(std::errc::resource_unavailable_try_again);
  if (auto error = remove_unless_regular(path)) return error;
  return try_lock(path);
}

}  // namespace quillmor::platform
