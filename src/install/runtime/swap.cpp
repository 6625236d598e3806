#include "install/runtime/swap.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "install/files/game_dir.h"

namespace quillmor::install::runtime {

namespace fs = std::filesystem;

ExtractResult<void> swap_in(const fs::path& game_dir, const fs::path& staging, const fs::path& root,
                            const Extractor::Cancelled& cancelled) {
  if (cancelled()) return ExtractError::cancelled();
  if (auto parents = files::ensure_parent_dirs(game_dir, root); !parents) return ExtractError::io(parents.error());

  std::error_code error;
  const auto existing = fs::symlink_status(root, error);
  if (existing.type() != fs::file_type::not_found) {
    if (error) return ExtractError::io(platform::IoError::from(error));
    if (auto removed = files::remove_entry(root); !removed) return ExtractError::io(removed.error());
  }
  if (std::rename(staging.c_str(), root.c_str()) != 0) return ExtractError::io(platform::IoError::from_errno(errno));
  return {};
}

}  // namespace quillmor::install::runtime
