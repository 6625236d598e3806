/*
 * Replaces the runtime root with the staging folder: whatever stands at the root is removed
 * through its real parent folder, cached folders below the root are forgotten, then the staging
 * folder is renamed into place. Cancellation is looked at only before anything changes; a failed
 * rename after the removal leaves nothing at the root.
 */
#include "install/runtime/swap.h"

#include <utility>

#include "install/files/game_dir.h"
#include "platform/remove_tree.h"

namespace quillmor::install::runtime {

ExtractResult<void> swap_in(files::GameFolders& folders, const platform::Folder& temp, std::string_view staging,
                            std::string_view root, const Extractor::Cancelled& cancelled) {
  if (cancelled()) return ExtractError::cancelled();
  const auto [parent, name] = files::split_parent(root);
  auto folder = folders.real(parent);
  if (!folder) return ExtractError::io(std::move(folder).error());

  auto existing = (*folder)->status(name);
  if (!existing) return ExtractError::io(std::move(existing).error());
  // Only something actually standing at the root is removed.
  if (*existing) {
    if (auto removed = platform::remove_tree(**folder, name); !removed)
      return ExtractError::io(std::move(removed).error());
  }
  // What was open below the old root is gone with it.
  folders.forget(root);
  if (auto renamed = temp.rename(staging, **folder, name); !renamed)
    return ExtractError::io(std::move(renamed).error());
  return {};
}

}  // namespace quillmor::install::runtime
