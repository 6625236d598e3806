#include "install/files/clean.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <optional>

#include "base/log/log.h"
#include "base/text/utf8.h"
#include "install/files/game_dir.h"
#include "platform/directory.h"
#include "platform/file_status.h"
#include "platform/folder.h"
#include "platform/remove_tree.h"

namespace quillmor::install::files {

namespace {

enum class Kind { Directory, Regular, Other };

Kind kind_from(platform::FileKind kind) {
  if (kind == platform::FileKind::Directory) return Kind::Directory;
  return kind == platform::FileKind::Regular ? Kind::Regular : Kind::Other;
}

// What stands at `name`, looked at as itself; none when nothing is there any more.
platform::IoResult<std::optional<platform::FileStatus>> look_at(const platform::Folder& folder, std::string_view name) {
  return folder.status(name);
}

std::string lowercase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The file at `relative` below `game`, reached through its folders without following a link.
std::optional<platform::FileId> id_below(const platform::Folder& game, std::string_view relative) {
  const auto [parent, name] = split_parent(relative);
  auto folder = game.open_real_path(parent);
  if (!folder) return std::nullopt;
  auto status = folder->status(name);
  if (!status || !*status) return std::nullopt;
  return (*status)->id;
}

class Cleaner {
 public:
  Cleaner(const platform::Folder& game, const KeepSet& keep) : game_(game), keep_(keep) {}

  platform::IoResult<void> clean(const platform::Folder& folder, std::string_view relative) {
    auto entries = folder.list();
    if (!entries) return std::move(entries).error();
    for (const auto& entry : *entries) {
      const std::string entry_relative = log::concat(relative, "/", text::lossy_utf8(entry.name));
      std::optional<platform::FileStatus> status;
      if (!entry.kind || *entry.kind == platform::FileKind::Directory) {
        auto looked = look_at(folder, entry.name);
        if (!looked) return std::move(looked).error();
        status = *looked;
        if (!status) continue;  // gone meanwhile
      }
      const Kind kind = kind_from(status ? status->kind : *entry.kind);
      if (kind == Kind::Directory) {
        if (auto cleaned = clean_folder(folder, entry.name, entry_relative); !cleaned) return cleaned;
        continue;
      }
      if (!status) {
        auto looked = look_at(folder, entry.name);
        if (!looked) return std::move(looked).error();
        status = *looked;
      }
      if (status && status->kind == platform::FileKind::Regular && kept(*status, entry_relative)) continue;
      log::line(log::concat("removing file not in the manifest: ", entry_relative));
      if (auto removed = platform::remove_tree(folder, entry.name); !removed) return removed;
    }
    return {};
  }

 private:
  // Cleans the folder `name` of `folder` and removes it when it is left empty.
  platform::IoResult<void> clean_folder(const platform::Folder& folder, const std::string& name,
                                        std::string_view relative) {
    {
      auto inner = folder.open_real(name);
      if (!inner) return std::move(inner).error();
      if (auto cleaned = clean(*inner, relative); !cleaned) return cleaned;
      auto left = inner->list();
      if (!left) return std::move(left).error();
      if (!left->empty()) return {};
    }
    return folder.remove_empty_folder(name);
  }

  // Named exactly; or named with other letter case where the volume stores both as one file.
  bool kept(const platform::FileStatus& status, const std::string& relative) {
    if (keep_.contains(relative)) return true;
    const auto [first, last] = folded().equal_range(lowercase(relative));
    for (auto it = first; it != last; ++it) {
      if (id_below(game_, *it->second) == status.id) return true;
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

  const platform::Folder& game_;
  const KeepSet& keep_;
  std::optional<std::multimap<std::string, const std::string*>> folded_;
};

}  // namespace

platform::IoResult<void> clean_managed_dirs(const std::filesystem::path& game_dir,
                                            const std::vector<std::string>& managed, const KeepSet& keep) {
  auto game = platform::Folder::open(game_dir);
  if (!game) {
    if (game.error().is_not_found()) return {};  // nothing to clean yet
    return std::move(game).error();
  }
  Cleaner cleaner(*game, keep);
  for (const auto& name : managed) {
    auto status = game->status(name);
    if (!status) return std::move(status).error();
    if (!*status) continue;
    if ((*status)->kind == platform::FileKind::Directory) {
      auto folder = game->open_real(name);
      if (!folder) return std::move(folder).error();
      if (auto cleaned = cleaner.clean(*folder, name); !cleaned) return cleaned;
      continue;
    }
    log::line(log::concat("removing ", (game_dir / name).string(), ": not a directory"));
    if (auto removed = platform::remove_tree(*game, name); !removed) return removed;
  }
  return {};
}

platform::IoResult<std::filesystem::path> prepare_natives(const std::filesystem::path& game_dir,
                                                          std::string_view release_id) {
  auto game = platform::Folder::make(game_dir);
  if (!game) return std::move(game).error();
  // Real folders, not links: the listing below removes what it finds, and must only ever find
  // what lies inside the game directory.
  auto natives = game->make_real_path(".quillmor/natives", platform::InTheWay::Replaced);
  if (!natives) return std::move(natives).error();
  auto entries = natives->list();
  if (!entries) return std::move(entries).error();
  for (const auto& entry : *entries) {
    if (entry.name == release_id) continue;
    if (auto removed = platform::remove_tree(*natives, entry.name); !removed) return std::move(removed).error();
  }
  if (auto current = natives->make_real(release_id, platform::InTheWay::Replaced); !current) {
    return std::move(current).error();
  }
  return game_dir / ".quillmor" / "natives" / std::string(release_id);
}

}  // namespace quillmor::install::files
