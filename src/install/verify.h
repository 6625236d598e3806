#pragma once
// Whether a file on disk is the file a target names: by size and hash, or, for asset files,
// by size, modification time and hash as the verified index last recorded them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/files/hasher.h"
#include "install/files/verified_index.h"
#include "platform/folder.h"
#include "platform/storage_error.h"

namespace quillmor::install {

// Blocking. The entry of the verified file `name` in `folder`; none when it is missing (or not a
// regular file) or differs. With a previous entry of the same size, time and hash the file is
// trusted unread.
platform::IoResult<std::optional<files::IndexEntry>> verify_local(const platform::Folder& folder, std::string_view name,
                                                                  files::HashKind kind, const std::string& hash,
                                                                  std::uint64_t size,
                                                                  const std::optional<files::IndexEntry>& previous);
// The same with the hashing state of the calling thread, kept from one file to the next.
platform::IoResult<std::optional<files::IndexEntry>> verify_local(const platform::Folder& folder, std::string_view name,
                                                                  files::HashKind kind, const std::string& hash,
                                                                  std::uint64_t size,
                                                                  const std::optional<files::IndexEntry>& previous,
                                                                  files::FileHasher& hasher);

// Whether a look at a folder found a link or something else but a folder on the way: what
// stands there is not the game's, and the files below it count as missing.
bool not_a_real_folder(const platform::IoError& error);

}  // namespace quillmor::install
