#include "install/files/clean.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>

#include "base/log/log.h"
#include "base/text/utf8.h"
#include "install/files/game_dir.h"
#include "platform/directory.h"
#include "platform/file_status.h"

namespace quillmor::install::files {

namespace fs = std::filesystem;

namespace {

using Listed = platform::DirectoryEntry;

// The entries of a folder, read in full before any of them is touched. The folder itself is
// opened without following a link.
platform::IoResult<std::vector<Listed>> list(const fs::path& folder) {
  auto listed = platform::list_directory(folder);
  if (!listed) return platform::IoError::from(listed.error());
  return std::move(listed).value();
}

enum class Kind { Directory, Regular, Other };

Kind kind_from(platform::FileKind kind) {
  if (kind == platform::FileKind::Directory) return Kind::Directory;
  return kind == platform::FileKind::Regular ? Kind::Regular : Kind::Other;
}

platform::IoResult<Kind> kind_of(const fs::path& path) {
  auto status = platform::status_of(path, platform::Links::NotFollowed);
  if (!status) return platform::IoError::from(status.error());
  return kind_from(status->kind);
}

platform::IoResult<Kind> listed_kind(const fs::path& path, const std::optional<platform::FileKind>& kind) {
  if (!kind) return kind_of(path);
  return kind_from(*kind);
}

std::string lowercase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto first = platform::status_of(a, platform::Links::Follow);
  if (!first) return false;
  auto second = platform::status_of(b, platform::Links::Follow);
  return second && first->id == second->id;
}

class Cleaner {
 public:
  Cleaner(const fs::path& game_dir, const KeepSet& keep) : game_dir_(game_dir), keep_(keep) {}

  platform::IoResult<void> clean(const fs::path& folder, std::string_view relative) {
    auto entries = list(folder);
    if (!entries) return std::move(entries).error();
    for (const auto& entry : *entries) {
      const fs::path path = folder / entry.name;
      const std::string entry_relative = log::concat(relative, "/", text::lossy_utf8(entry.name));
      auto kind = listed_kind(path, entry.kind);
      if (!kind) return std::move(kind).error();
      if (*kind == Kind::Directory) {
        if (auto cleaned = clean(path, entry_relative); !cleaned) return cleaned;
        if (auto removed = remove_if_empty(path); !removed) return removed;
        continue;
      }
      auto now = kind_of(path);
      if (now && *now == Kind::Regular && kept(path, entry_relative)) continue;
      log::line(log::concat("removing file not in the manifest: ", entry_relative));
      if (auto removed = remove_entry(path); !removed) return removed;
    }
    return {};
  }

 private:
  // Named exactly; or named with other letter case where the volume stores both as one file.
  bool kept(const fs::path& path, const std::string& relative) {
    if (keep_.contains(relative)) return true;
    const auto [first, last] = folded().equal_range(lowercase(relative));
    for (auto it = first; it != last; ++it) {
      if (same_file(path, resolve(game_dir_, *it->second))) return true;
    }
    return false;
  }

  const std::multimap<std::string, const std::string*>& folded() {
    if (!folded_) {
      folded_.emplace();
      for (const auto& path : keep_) folded_->emplace(lowercase(path), &path);
    }
    return *folded_;
  }

  static platform::IoResult<void> remove_if_empty(const fs::path& folder) {
    auto entries = list(folder);
    if (!entries) return std::move(entries).error();
    if (!entries->empty()) return {};
    if (auto error = platform::remove_directory(folder)) return platform::IoError::from(error);
    return {};
  }

  const fs::path& game_dir_;
  const KeepSet& keep_;
  std::optional<std::multimap<std::string, const std::string*>> folded_;
};

}  // namespace

platform::IoResult<void> clean_managed_dirs(const fs::path& game_dir, const std::vector<std::string>& managed,
                                            const KeepSet& keep) {
  Cleaner cleaner(game_dir, keep);
  for (const auto& name : managed) {
    const fs::path folder = game_dir / name;
    auto status = platform::status_of(folder, platform::Links::NotFollowed);
    if (!status) {
      if (status.error() == std::errc::no_such_file_or_directory) continue;
      return platform::IoError::from(status.error());
    }
    if (status->kind == platform::FileKind::Directory) {
      if (auto cleaned = cleaner.clean(folder, name); !cleaned) return cleaned;
      continue;
    }
    log::line(log::concat("removing ", folder.string(), ": not a directory"));
    if (auto removed = remove_entry(folder); !removed) return removed;
  }
  return {};
}

platform::IoResult<fs::path> prepare_natives(const fs::path& game_dir, std::string_view release_id) {
  // Real folders, not links: the listing below removes what it finds, and must only ever find
  // what lies inside the game directory.
  const fs::path natives = game_dir / ".quillmor" / "natives";
  if (auto made = ensure_folder(game_dir, natives); !made) return std::move(made).error();
  auto entries = list(natives);
  if (!entries) return std::move(entries).error();
  for (const auto& entry : *entries) {
    if (entry.name == release_id) continue;
    if (auto removed = remove_entry(natives / entry.name); !removed) return std::move(removed).error();
  }
  const fs::path current = natives / std::string(release_id);
  if (auto made = ensure_folder(game_dir, current); !made) return std::move(made).error();
  return current;
}

}  // namespace quillmor::install::files
