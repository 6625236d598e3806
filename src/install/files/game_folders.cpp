#include "install/files/game_folders.h"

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
  const auto at_or_below = [relative](const std::string& path) {
    return path == relative ||
           (path.size() > relative.size() && path.starts_with(relative) && path[relative.size()] == '/');
  };
  std::lock_guard lock(mutex_);
  for (auto it = recent_.begin(); it != recent_.end();) {
    if (at_or_below(it->first)) {
      by_path_.erase(it->first);
      it = recent_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(kept_, [&at_or_below](const auto& entry) { return at_or_below(entry.first); });
}

platform::IoResult<GameFolders::Shared> GameFolders::folder(std::string_view relative, Mode mode) {
  if (relative.empty()) return root_;
  if (!names_a_folder_below(relative)) return outside();
  std::lock_guard lock(mutex_);
  // The deepest folder on the way that is open already, then every folder below it opened from
  // the one above.
  const std::string path(relative);
  std::size_t end = path.size();
  Shared from;
  for (;;) {
    from = cached(path.substr(0, end));
    if (from) break;
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) {
      from = root_;
      end = 0;
      break;
    }
    end = slash;
  }
  while (end < path.size()) {
    const std::size_t start = end == 0 ? 0 : end + 1;
    std::size_t next = path.find('/', start);
    if (next == std::string::npos) next = path.size();
    const std::string_view name = std::string_view(path).substr(start, next - start);
    auto opened = mode == Mode::Real ? from->make_real(name, others_) : from->open_real(name);
    if (!opened) {
      if (mode == Mode::Existing && opened.error().is_not_found()) return Shared();
      return std::move(opened).error();
    }
    from = std::make_shared<const platform::Folder>(std::move(opened).value());
    remember(path.substr(0, next), from);
    end = next;
  }
  return from;
}

GameFolders::Shared GameFolders::cached(const std::string& relative) {
  if (auto kept = kept_.find(relative); kept != kept_.end()) return kept->second;
  auto found = by_path_.find(relative);
  if (found == by_path_.end()) return Shared();
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->second;
}

void GameFolders::remember(const std::string& relative, Shared folder) {
  if (auto found = by_path_.find(relative); found != by_path_.end()) {
    found->second->second = std::move(folder);
    recent_.splice(recent_.begin(), recent_, found->second);
    return;
  }
  recent_.emplace_front(relative, std::move(folder));
  by_path_.emplace(relative, recent_.begin());
  if (recent_.size() > kKeptOpen) {
    by_path_.erase(recent_.back().first);
    recent_.pop_back();
  }
}

}  // namespace quillmor::install::files
