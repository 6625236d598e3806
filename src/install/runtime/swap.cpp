#include "install/runtime/swap.h"

#include <system_error>

#include "install/files/game_dir.h"
#include "platform/file_name.h"
#include "platform/file_status.h"

namespace quillmor::install::runtime {

namespace fs = std::filesystem;

ExtractResult<void> swap_in(const fs::path& game_dir, const fs::path& staging, const fs::path& root,
                            const Extractor::Cancelled& cancelled) {
  if (cancelled()) return ExtractError::cancelled();
  if (auto parents = files::ensure_parent_dirs(game_dir, root); !parents) return ExtractError::io(parents.error());

  auto existing = platform::status_of(root, platform::Links::NotFollowed);
  if (existing) {
    if (auto removed = files::remove_entry(root); !removed) return ExtractError::io(removed.error());
  } else if (existing.error() != std::errc::no_such_file_or_directory) {
    return ExtractError::io(platform::IoError::from(existing.error()));
  }
  if (auto error = platform::rename_file(staging, root)) return ExtractError::io(platform::IoError::from(error));
  return {};
}

}  // namespace quillmor::install::runtime
