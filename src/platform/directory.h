#pragma once
// Folders: what they hold, making them, and removing an empty one.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error/result.h"
#include "platform/file.h"
#include "platform/file_status.h"

namespace quillmor::platform {

struct DirectoryEntry {
  std::string name;
  // As the listing states it; none where the file system does not say, and only a look at the
  // entry (status_of) tells.
  std::optional<FileKind> kind;
};

// Blocking. The entries of `folder` but "." and "..", all read before they are returned. A link
// at `folder` is refused (too_many_symbolic_link_levels or not_a_directory), not followed.
Result<std::vector<DirectoryEntry>, std::error_code> list_directory(const std::filesystem::path& folder);

// Blocking. The same for the open folder `folder`, read from its start.
Result<std::vector<DirectoryEntry>, std::error_code> list_directory(const File& folder);

// One place in a listing that reads on past what it cannot read: an entry, or the error the
// system gave in its stead.
using ListedEntry = Result<DirectoryEntry, std::error_code>;

// Blocking. The entries of `folder` but "." and "..", for a reader that wants what can be read
// rather than all or nothing: an entry the system cannot read stands in the list as its error and
// the reading goes on past it; an error straight after another ends the list, since the stream
// has then stopped moving on. A link at `folder` is followed. Fails only when the folder cannot
// be opened.
Result<std::vector<ListedEntry>, std::error_code> list_directory_past_errors(const std::filesystem::path& folder);

// Makes the folder `path` and the missing folders above it (each 0777 less the umask), following
// links on the way: for folders the user may have placed anywhere, such as the launcher's data
// folder. A folder already there is fine; anything else there is file_exists or
// not_a_directory.
std::error_code make_directories(const std::filesystem::path& path);

// Removes the empty folder `path`.
std::error_code remove_directory(const std::filesystem::path& path);

}  // namespace quillmor::platform
