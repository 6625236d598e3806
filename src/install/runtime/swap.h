#pragma once
// Putting a verified runtime in place of the old one.

#include <string_view>

#include "install/files/game_folders.h"
#include "install/runtime/extract_error.h"
#include "install/runtime/extractor.h"
#include "platform/folder.h"

namespace quillmor::install::runtime {

// Blocking. Replaces the runtime root `root` (relative to the game directory) with the folder
// `staging` of `temp` by one rename. A cancel seen first leaves both as they are. The folders
// above the root are made real folders, and the old root is removed through the one that holds
// it: a symbolic link on the way never takes the removal outside the game directory.
ExtractResult<void> swap_in(files::GameFolders& folders, const platform::Folder& temp, std::string_view staging,
                            std::string_view root, const Extractor::Cancelled& cancelled);

}  // namespace quillmor::install::runtime
