#pragma once
// Crash-safe replacement of a small state file: after a crash or power loss the target holds
// either the old content or the new, never a part of it.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/error/result.h"
#include "platform/folder.h"
#include "platform/storage_error.h"

namespace quillmor::platform {

// Writes `bytes` to a new file named `name` with ".tmp" appended in `folder` (whatever stood at
// that name is removed first, a link without following it), syncs it to stable storage, and
// renames it over `name`, all through the open folder. On failure the target is untouched, the
// temporary file is removed and the operating system's error is returned.
IoResult<void> write_atomically(const Folder& folder, std::string_view name, std::string_view bytes);

// As write_atomically, unless the target is a regular file that already holds exactly `bytes`:
// then nothing is written. Meant for state files that are only ever written by
// write_atomically, so that what they hold is already on stable storage; saving one unchanged
// then costs a read instead of a write, a sync and a rename.
IoResult<void> write_atomically_if_changed(const Folder& folder, std::string_view name, std::string_view bytes);

// The same for the file `path` of a folder the user may have placed anywhere, such as the
// launcher's data folder: the missing parent directories are made, following links on the way.
Result<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillmor::platform
