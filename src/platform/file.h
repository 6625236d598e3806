#pragma once
// An open file that the launcher owns: closed when it goes out of scope, or closed early to see
// the error the system reports then. Every descriptor is close-on-exec, and every call that a
// signal interrupts is made again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "base/error/result.h"
#include "platform/file_status.h"

namespace quillmor::platform {

class File {
 public:
  // What becomes of a file that already stands at the path: emptied, written after its bytes,
  // refused with file_exists (a link as well, never followed), or written from its start with
  // its bytes kept.
  enum class Existing { Truncate, Append, Refuse, Keep };
  struct WriteOptions {
    Existing existing = Existing::Truncate;
    Links links = Links::Follow;
    // Of a file that is created, less the umask.
    unsigned permissions = 0666;
    // An open that would wait (a FIFO with no reader) fails at once with
    // no_such_device_or_address, and a terminal never becomes the controlling one: for names
    // that may hold anything, whose kind the caller judges on status() of what was opened. The
    // file, once open, is written as any other.
    bool without_waiting = false;
  };

  // Opens `path` for reading.
  static Result<File, std::error_code> open_for_reading(const std::filesystem::path& path, Links links = Links::Follow);
  // What an open folder is for: reading (or syncing) the names it holds, or only passing through
  // it to the names inside, which asks of the folder no more than the right to search it, as a
  // path through it does.
  enum class FolderUse { Read, PassThrough };

  // Opens the folder `path` itself; anything else is not_a_directory.
  static Result<File, std::error_code> open_folder(const std::filesystem::path& path, Links links = Links::Follow,
                                                   FolderUse use = FolderUse::Read);
  // Opens the folder `name` inside the open folder `folder`, never through a link: a link there
  // is too_many_symbolic_link_levels or not_a_directory, anything else but a folder
  // not_a_directory.
  static Result<File, std::error_code> open_folder_in(const File& folder, const std::filesystem::path& name,
                                                      FolderUse use = FolderUse::Read);
  // As open_for_reading, but an open that would wait (a FIFO with no writer) returns at once and
  // a terminal never becomes the controlling one: for paths that may name anything, whose kind
  // the caller judges on status() of what was opened.
  static Result<File, std::error_code> open_without_waiting(const std::filesystem::path& path,
                                                            Links links = Links::Follow);
  // Opens `path` for writing, created when missing.
  static Result<File, std::error_code> open_for_writing(const std::filesystem::path& path, WriteOptions options);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // One read of up to `buffer.size()` bytes from the current position; 0 at the end.
  Result<std::size_t, std::error_code> read_some(std::span<char> buffer);
  // Fills `buffer` with the bytes from `offset` on, leaving the position alone; fewer only where
  // the file ends.
  Result<std::size_t, std::error_code> read_at(std::span<char> buffer, std::uint64_t offset);
  // Writes all of `bytes`. A write that takes no byte fails with io_error rather than being tried
  // for ever; a short one goes on with the rest, so the next write says why it cannot.
  std::error_code write_all(std::string_view bytes);
  // Cuts the file to `size` bytes, or makes it that long with zero bytes.
  std::error_code set_size(std::uint64_t size);
  // Sets the file's permission bits to exactly `mode`, the umask aside.
  std::error_code set_permissions(unsigned mode);
  // The status of the open file itself, whatever its path names by now.
  Result<FileStatus, std::error_code> status() const;
  // Closes the file now with the error the system reports (a late write error, for one). The
  // file is closed whatever the outcome; an interrupted close counts as done, as the descriptor
  // is gone then.
  std::error_code close();

  // The descriptor, for a library that reads or writes it itself; still owned by this File.
  int native() const noexcept { return fd_; }

 private:
  // Opens the names inside a folder relative to it.
  friend class Folder;
  explicit File(int fd) noexcept : fd_(fd) {}
  // The one open of every factory: `path` taken from the open folder `folder` (or from the
  // working folder), close-on-exec, made again while a signal interrupts it.
  static Result<File, std::error_code> open_at(int folder, const std::filesystem::path& path, int flags,
                                               unsigned permissions = 0);
  static Result<File, std::error_code> open_for_writing_at(int folder, const std::filesystem::path& path,
                                                           WriteOptions options);
  int fd_;
};

}  // namespace quillmor::platform
