#pragma once
// Removing what the manifest does not list from the folders the launcher owns, and keeping only
// the current release's natives folder. Blocking; the pipeline runs them on the pool.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "install/files/storage_error.h"

namespace quillmor::install::files {

using KeepSet = std::set<std::string, std::less<>>;

// Cleans each managed folder of the game directory, in the given order. A managed name that is
// not a folder (a file, a link) is removed; a folder that is missing is skipped. Links are
// never followed.
IoResult<void> clean_managed_dirs(const std::filesystem::path& game_dir, const std::vector<std::string>& managed,
                                  const KeepSet& keep);

// Cleans `folder`, whose path relative to the game directory reads `relative`: files the keep
// set does not name go, and so does every link, special file and emptied sub-folder.
IoResult<void> clean_dir(const std::filesystem::path& game_dir, const std::filesystem::path& folder,
                         std::string_view relative, const KeepSet& keep);

// ".quillmor/natives" holds one folder, named after the release; the path of that folder.
IoResult<std::filesystem::path> prepare_natives(const std::filesystem::path& game_dir, std::string_view release_id);

// The text with every sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quillmor::install::files
