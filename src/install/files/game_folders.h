#pragma once
// The folders of one game directory that a preparation works in. Each is opened once, from the
// folder that holds it, and handed on to everything that works in it: the check looks at files
// through them, the downloads rename into them, the runtime's swap and its index go through
// them. No path below the game directory is ever resolved again, and no link below it is ever
// followed. Safe on any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/folder.h"
#include "platform/storage_error.h"

namespace quillmor::install::files {

class GameFolders {
 public:
  using Shared = std::shared_ptr<const platform::Folder>;

  // Blocking. The game directory `game_dir` (made when missing, following links to it: it is
  // the user's to place) and the folders below it as they are opened.
  static platform::IoResult<std::shared_ptr<GameFolders>> open(const std::filesystem::path& game_dir);
  // The same below the open folder `root` (a staging folder's own), which errors name as it does.
  // What stands in the way of a folder is replaced, or refused where the folders are made only
  // by the caller's own work and nothing else may be there.
  explicit GameFolders(platform::Folder root, platform::InTheWay others = platform::InTheWay::Replaced);

  const platform::Folder& root() const noexcept { return *root_; }

  // Blocking. The real folder at `relative` ("a/b", as resolve takes it; "" is the root), every
  // folder on the way made real: a link in the way is removed, never followed, and a folder made
  // in its place, and so is a file unless the folders refuse others.
  platform::IoResult<Shared> real(std::string_view relative);
  // Blocking. The folder at `relative` as it stands, nothing made or removed: null when it or a
  // folder on the way is missing; not_a_directory or too_many_symbolic_link_levels when one of
  // them is a link or anything else but a folder.
  platform::IoResult<Shared> existing(std::string_view relative);
  // Takes `folder` as the folder at `relative` from now on, kept open until it is forgotten.
  void keep(std::string_view relative, Shared folder);
  // Forgets the folder at `relative` and every folder below it, which were removed or replaced:
  // the next look opens them again from the folder above.
  void forget(std::string_view relative);

 private:
  enum class Mode { Real, Existing };
  // Each folder kept open with its path; a list, so that an entry and its path stay in place.
  using Recent = std::list<std::pair<std::string, Shared>>;
  // Lookups by a view of the path, so that none makes a string under the lock.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>()(path); }
  };

  platform::IoResult<Shared> folder(std::string_view relative, Mode mode);
  // Expect the lock held. What `remember` pushes out, and `forget` takes away, lands in `gone`,
  // to be closed once the lock is given back: closing is a system call.
  Shared cached(std::string_view relative);
  void remember(Recent& fresh, Recent& gone);

  const Shared root_;
  const platform::InTheWay others_;
  std::mutex mutex_;
  // The folders used most recently, the newest first: a few hundred open folders would eat into
  // a process's descriptors, and a preparation works through the folders one part of the tree at
  // a time, so a folder that fell out is rarely needed again and costs one open from its parent.
  Recent recent_;
  std::unordered_map<std::string_view, Recent::iterator> by_path_;  // views of the paths in `recent_`
  std::unordered_map<std::string, Shared, PathHash, std::equal_to<>> kept_;
  // How many times folders were forgotten.
  std::uint64_t forgotten_ = 0;
};

}  // namespace quillmor::install::files
