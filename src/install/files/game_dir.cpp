#include "install/files/game_dir.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"
#include "platform/real_folders.h"
#include "platform/remove_tree.h"

namespace quillmor::install::files {

namespace fs = std::filesystem;

namespace {

// The components that name something: "a//b/./c/" compares equal to "a/b/c".
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& piece : path) {
    if (piece.empty() || piece == ".") continue;
    out.push_back(piece);
  }
  return out;
}

enum class Entry { Missing, Directory, Other };

platform::IoResult<Entry> entry_at(const fs::path& path) {
  auto status = platform::status_of(path, platform::Links::NotFollowed);
  if (!status) {
    if (status.error() == std::errc::no_such_file_or_directory) return Entry::Missing;
    return platform::IoError::from(status.error());
  }
  return status->kind == platform::FileKind::Directory ? Entry::Directory : Entry::Other;
}

// The game directory and every folder from it down to game_dir/relative, real folders.
platform::IoResult<void> real_folders(const fs::path& game_dir, const fs::path& relative) {
  if (auto error = platform::make_real_folders(game_dir, relative, platform::InTheWay::Replaced)) {
    return platform::IoError::from(error);
  }
  return {};
}

}  // namespace

// The text is put together first and made a path once: appending to a path piece by piece
// splits the whole path into components again at every step.
fs::path resolve(const fs::path& game_dir, std::string_view relative) {
  std::string out = game_dir.native();
  out.reserve(out.size() + relative.size() + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    // As appending a relative component does: a separator unless there is nothing yet or the
    // text already ends with one.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return fs::path(std::move(out));
}

platform::IoResult<void> ensure_parent_dirs(const fs::path& game_dir, const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return real_folders(game_dir, fs::path());

  const auto base = components(game_dir);
  const auto target = components(parent);
  if (target.size() < base.size() || !std::equal(base.begin(), base.end(), target.begin())) {
    return platform::IoError::other("path outside the game directory");
  }
  // ".." below the game directory could climb back out of it; no accepted relative path has one.
  fs::path relative;
  for (auto it = target.begin() + static_cast<std::ptrdiff_t>(base.size()); it != target.end(); ++it) {
    if (*it == "..") return platform::IoError::other("path outside the game directory");
    relative /= *it;
  }
  return real_folders(game_dir, relative);
}

platform::IoResult<void> ensure_folder(const fs::path& game_dir, const fs::path& folder) {
  return ensure_parent_dirs(game_dir, folder / "-");
}

namespace {

// Every folder on the way down to each of `folders`, once; a folder sorts before the folders
// inside it.
platform::IoResult<std::set<std::string_view>> folders_on_the_way(const std::vector<std::string>& folders) {
  std::set<std::string_view> all;
  for (const std::string& folder : folders) {
    const std::string_view text = folder;
    for (std::size_t start = 0;;) {
      const std::size_t slash = text.find('/', start);
      const std::string_view component = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (component.empty() || component == "." || component == "..") {
        return platform::IoError::other("path outside the game directory");
      }
      all.insert(text.substr(0, slash));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  return all;
}

}  // namespace

platform::IoResult<void> ensure_folders(const fs::path& game_dir, const std::vector<std::string>& folders) {
  // Checked whole before anything is made.
  if (auto all = folders_on_the_way(folders); !all.ok()) return std::move(all).error();
  if (folders.empty()) return real_folders(game_dir, fs::path());
  for (const std::string& folder : folders) {
    if (auto real = real_folders(game_dir, fs::path(folder)); !real.ok()) return real;
  }
  return {};
}

platform::IoResult<bool> folders_are_real(const fs::path& game_dir, const std::vector<std::string>& folders) {
  auto all = folders_on_the_way(folders);
  if (!all.ok()) return std::move(all).error();
  // A folder is looked at only after the one that holds it was found real or missing, so
  // nothing is looked at through a link.
  for (std::string_view folder : *all) {
    auto kind = entry_at(resolve(game_dir, folder));
    if (!kind.ok()) return std::move(kind).error();
    if (*kind == Entry::Other) return false;
  }
  return true;
}

platform::IoResult<void> remove_entry(const fs::path& path) {
  if (auto error = platform::remove_tree(path)) return platform::IoError::from(error);
  return {};
}

platform::IoResult<std::optional<FileStat>> stat(const fs::path& path) {
  auto status = platform::status_of(path, platform::Links::NotFollowed);
  if (!status) {
    const std::error_code& error = status.error();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return std::optional<FileStat>();
    }
    return platform::IoError::from(error);
  }
  if (status->kind != platform::FileKind::Regular) return std::optional<FileStat>();
  return std::optional<FileStat>(FileStat{status->size, status->modification_time_ns});
}

}  // namespace quillmor::install::files
