#include "install/files/game_folders.h"

#include <iterator>
#include <system_error>

namespace quillmor::install::files {

namespace {

// How many folders stay open beside the root.
constexpr std::size_t kKeptOpen = 64;

platform::IoError outside() { return platform::IoError::other("path outside the game directory"); }

// A relative path that validation would accept: pieces that each name something.
bool names_a_folder_below(std::string_view relative) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view piece = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

platform::IoResult<std::shared_ptr<GameFolders>> GameFolders::open(const std::filesystem::path& game_dir) {
  auto root = platform::Folder::make(game_dir);
  if (!root) return std::move(root).error();
  return std::make_shared<GameFolders>(std::move(root).value());
}

GameFolders::GameFolders(platform::Folder root, platform::InTheWay others)
    : root_(std::make_shared<const platform::Folder>(std::move(root))), others_(others) {}

platform::IoResult<GameFolders::Shared> GameFolders::real(std::string_view relative) {
  return folder(relative, Mode::Real);
}

platform::IoResult<GameFolders::Shared> GameFolders::existing(std::string_view relative) {
  return folder(relative, Mode::Existing);
}

void GameFolders::keep(std::string_view relative, Shared folder) {
  std::lock_guard lock(mutex_);
  kept_.insert_or_assign(std::string(relative), std::move(folder));
}

void GameFolders::forget(std::string_view relative) {
  const auto at_or_below = [relative](std::string_view path) {
    return path == relative ||
           (path.size() > relative.size() && path.starts_with(relative) && path[relative.size()] == '/');
  };
  Recent gone;
  std::unordered_map<std::string, Shared, PathHash, std::equal_to<>> unkept;
  std::lock_guard lock(mutex_);
  ++forgotten_;
  for (auto it = recent_.begin(); it != recent_.end();) {
    const auto here = it++;
    if (!at_or_below(here->first)) continue;
    by_path_.erase(here->first);
    gone.splice(gone.end(), recent_, here);
  }
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (at_or_below(it->first)) {
      unkept.insert(kept_.extract(it++));
    } else {
      ++it;
    }
  }
}

platform::IoResult<GameFolders::Shared> GameFolders::folder(std::string_view relative, Mode mode) {
  if (relative.empty()) return root_;
  if (!names_a_folder_below(relative)) return outside();
  // The deepest folder on the way that is open already, then every folder below it opened from
  // the one above. The opening happens outside the lock, so that checks on the pool that each
  // need a folder of their own do not wait on each other's system calls.
  std::size_t end = relative.size();
  Shared from;
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(mutex_);
    seen = forgotten_;
    for (;;) {
      from = cached(relative.substr(0, end));
      if (from) break;
      const std::size_t slash = relative.rfind('/', end - 1);
      if (slash == std::string_view::npos) {
        from = root_;
        end = 0;
        break;
      }
      end = slash;
    }
  }
  while (end < relative.size()) {
    const std::size_t start = end == 0 ? 0 : end + 1;
    std::size_t next = relative.find('/', start);
    if (next == std::string_view::npos) next = relative.size();
    auto opened = mode == Mode::Real ? from->make_real(relative.substr(start, next - start), others_)
                                     : from->open_real(relative.substr(start, next - start));
    if (!opened) {
      if (mode == Mode::Existing && opened.error().is_not_found()) return Shared();
      return std::move(opened).error();
    }
    from = std::make_shared<const platform::Folder>(std::move(opened).value());
    Recent fresh;
    fresh.emplace_back(std::string(relative.substr(0, next)), from);
    Recent gone;
    {
      // A folder forgotten since the look may have been opened before it was removed or
      // replaced: it still serves this call, but is not remembered.
      std::lock_guard lock(mutex_);
      if (forgotten_ == seen) remember(fresh, gone);
    }
    end = next;
  }
  return from;
}

GameFolders::Shared GameFolders::cached(std::string_view relative) {
  if (auto kept = kept_.find(relative); kept != kept_.end()) return kept->second;
  auto found = by_path_.find(relative);
  if (found == by_path_.end()) return Shared();
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->second;
}

void GameFolders::remember(Recent& fresh, Recent& gone) {
  if (auto found = by_path_.find(fresh.front().first); found != by_path_.end()) {
    std::swap(found->second->second, fresh.front().second);
    recent_.splice(recent_.begin(), recent_, found->second);
    return;
  }
  recent_.splice(recent_.begin(), fresh);
  by_path_.emplace(recent_.front().first, recent_.begin());
  if (recent_.size() > kKeptOpen) {
    by_path_.erase(recent_.back().first);
    gone.splice(gone.end(), recent_, std::prev(recent_.end()));
  }
}

}  // namespace quillmor::install::files
