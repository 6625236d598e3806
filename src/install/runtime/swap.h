#pragma once
// Putting a verified runtime in place of the old one.

#include <filesystem>

#include "install/runtime/extract_error.h"
#include "install/runtime/extractor.h"

namespace quillmor::install::runtime {

// Blocking. Replaces the runtime root with the staging folder by one rename. A cancel seen first
// leaves both as they are. The folders above the root are made real folders before anything is
// removed: a symbolic link on the way would otherwise take the removal of the old root outside
// the game directory.
ExtractResult<void> swap_in(const std::filesystem::path& game_dir, const std::filesystem::path& staging,
                            const std::filesystem::path& root, const Extractor::Cancelled& cancelled);

}  // namespace quillmor::install::runtime
