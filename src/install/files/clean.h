#pragma once
// Removing what the manifest does not list from the folders the launcher owns, and keeping only
// the current release's natives folder. Blocking; the pipeline runs them on the pool.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage_error.h"

namespace quillmor::install::files {

using KeepSet = std::set<std::string, std::less<>>;

// Cleans each managed folder of the game directory, in the given order. A managed name that is
// not a folder (a file, a link) is removed; a folder that is missing is skipped. Every folder is
// reached through the one that holds it, and links are never followed.
platform::IoResult<void> clean_managed_dirs(const std::filesystem::path& game_dir,
                                            const std::vector<std::string>& managed, const KeepSet& keep);

// ".quillmor/natives" holds one folder, named after the release; the path of that folder, made
// when missing.
platform::IoResult<std::filesystem::path> prepare_natives(const std::filesystem::path& game_dir,
                                                          std::string_view release_id);

}  // namespace quillmor::install::files
