#pragma once
// An open folder of the launcher's own, and the names inside it. Everything below such a folder
// is reached through folders opened one from another, each from the one that holds it, never by
// a path resolved again from the top, and no symbolic link below it is ever followed. A link
// that another account swaps in for one of these folders while the launcher works can make an
// operation fail, or have it land in the folder the launcher opened (wherever that has been
// moved), but never take it anywhere else.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/file_status.h"
#include "platform/storage_error.h"

namespace quillmor::platform {

// What becomes of an entry that stands where a folder must be and is neither a folder nor a
// symbolic link (a file, a FIFO): removed like a link, or refused with not_a_directory.
enum class InTheWay { Replaced, Refused };

// The entry `name` of a folder that is at `where` ("" for the folder first opened): what errors
// name.
std::string entry_below(std::string_view where, std::string_view name);

class Folder {
 public:
  // Blocking. The folder `path`, made with the missing folders above it (0777 less the umask)
  // when it is not there; `open` only opens it. Links on the way and at `path` are followed:
  // the folders up to here are the user's to place. The names below it are given relative to it
  // in every error.
  static IoResult<Folder> make(const std::filesystem::path& path);
  static IoResult<Folder> open(const std::filesystem::path& path);

  // Blocking. The real folder `name` (one name) in this one, made when missing. A link there is
  // removed, never followed, and a folder made in its place; so is anything else in the way
  // unless `others` refuses it (not_a_directory). A folder made by another process meanwhile is
  // taken as it is.
  IoResult<Folder> make_real(std::string_view name, InTheWay others) const;
  // The same for each "/"-separated piece of `relative` in turn, each folder opened from the one
  // before. Empty and "." pieces are skipped; a ".." is invalid_argument before anything is made.
  IoResult<Folder> make_real_path(std::string_view relative, InTheWay others) const;
  // Blocking. The folder `name` as it stands: no_such_file_or_directory when nothing is there,
  // not_a_directory or too_many_symbolic_link_levels for a link or anything else.
  IoResult<Folder> open_real(std::string_view name) const;
  IoResult<Folder> open_real_path(std::string_view relative) const;

  // Blocking. What stands at `name`, a link looked at as itself; none when nothing is there.
  IoResult<std::optional<FileStatus>> status(std::string_view name) const;
  // Blocking. Opens `name` for reading, never through a link (too_many_symbolic_link_levels) and
  // never waiting on a FIFO or a device; the caller judges its kind on the open file's status().
  IoResult<File> open_for_reading(std::string_view name) const;
  // Blocking. Opens `name` for writing as `options` say; a link there is never followed.
  IoResult<File> open_for_writing(std::string_view name, File::WriteOptions options) const;
  // Blocking. Gives the entry `name` the name `to_name` in `to` (on the same volume), replacing
  // a file or a link (not what it names) that stood there.
  IoResult<void> rename(std::string_view name, const Folder& to, std::string_view to_name) const;
  // Blocking. Takes away the name `name`: a file, or a link itself; never a folder.
  IoResult<void> remove_file(std::string_view name) const;
  // Blocking. Removes the empty folder `name`.
  IoResult<void> remove_empty_folder(std::string_view name) const;
  // Blocking. The entries but "." and "..", all read before they are returned. Listing needs the
  // right to read the folder, which passing through it does not.
  IoResult<std::vector<DirectoryEntry>> list() const;
  // The status of the folder itself, wherever it is by now.
  IoResult<FileStatus> status() const;

  // Where this folder is, relative to the one first opened ("" for that one), and where its
  // entry `name` is: what errors name.
  const std::string& where() const noexcept { return where_; }
  std::string where(std::string_view name) const { return entry_below(where_, name); }

  // The open folder, for the platform layer's own calls relative to it.
  const File& file() const noexcept { return file_; }

 private:
  Folder(File file, std::string where) : file_(std::move(file)), where_(std::move(where)) {}
  IoError error_at(std::string_view name, const std::error_code& error) const;
  File file_;
  std::string where_;
};

}  // namespace quillmor::platform
