#include "install/files/clean.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <map>
#include <memory>

#include "base/log/log.h"
#include "base/text/utf8.h"
#include "install/files/game_dir.h"

namespace quillmor::install::files {

namespace fs = std::filesystem;

namespace {

struct Listed {
  std::string name;
  unsigned char type;  // DT_* as the listing reports it
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of a folder, read in full before any of them is touched. The folder itself is
// opened without following a link.
IoResult<std::vector<Listed>> list(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno(errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return IoError::from_errno(error);
  }
  std::vector<Listed> out;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return IoError::from_errno(errno);
      return out;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    out.push_back({std::string(name), entry->d_type});
  }
}

enum class Kind { Directory, Regular, Other };

IoResult<Kind> kind_of(const fs::path& path) {
  struct ::stat status {};
  if (::lstat(path.c_str(), &status) != 0) return IoError::from_errno(errno);
  if (S_ISDIR(status.st_mode)) return Kind::Directory;
  return S_ISREG(status.st_mode) ? Kind::Regular : Kind::Other;
}

IoResult<Kind> listed_kind(const fs::path& path, unsigned char type) {
  switch (type) {
    case DT_DIR: return Kind::Directory;
    case DT_REG: return Kind::Regular;
    case DT_UNKNOWN: return kind_of(path);
    default: return Kind::Other;
  }
}

std::string lowercase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct ::stat first {};
  struct ::stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

class Cleaner {
 public:
  Cleaner(const fs::path& game_dir, const KeepSet& keep) : game_dir_(game_dir), keep_(keep) {}

  IoResult<void> clean(const fs::path& folder, std::string_view relative) {
    auto entries = list(folder);
    if (!entries) return std::move(entries).error();
    for (const auto& entry : *entries) {
      const fs::path path = folder / entry.name;
      const std::string entry_relative = log::concat(relative, "/", text::lossy_utf8(entry.name));
      auto kind = listed_kind(path, entry.type);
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

  static IoResult<void> remove_if_empty(const fs::path& folder) {
    auto entries = list(folder);
    if (!entries) return std::move(entries).error();
    if (!entries->empty()) return {};
    if (::rmdir(folder.c_str()) != 0) return IoError::from_errno(errno);
    return {};
  }

  const fs::path& game_dir_;
  const KeepSet& keep_;
  std::optional<std::multimap<std::string, const std::string*>> folded_;
};

// Makes `folder` and every folder between it and the game directory real folders.
IoResult<void> ensure_real_folder(const fs::path& game_dir, const fs::path& folder) {
  return ensure_parent_dirs(game_dir, folder / "-");
}

}  // namespace

IoResult<void> clean_managed_dirs(const fs::path& game_dir, const std::vector<std::string>& managed,
                                  const KeepSet& keep) {
  Cleaner cleaner(game_dir, keep);
  for (const auto& name : managed) {
    const fs::path folder = game_dir / name;
    struct ::stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
      if (errno == ENOENT) continue;
      return IoError::from_errno(errno);
    }
    if (S_ISDIR(status.st_mode)) {
      if (auto cleaned = cleaner.clean(folder, name); !cleaned) return cleaned;
      continue;
    }
    log::line(log::concat("removing ", folder.string(), ": not a directory"));
    if (auto removed = remove_entry(folder); !removed) return removed;
  }
  return {};
}

IoResult<fs::path> prepare_natives(const fs::path& game_dir, std::string_view release_id) {
  // Real folders, not links: the listing below removes what it finds, and must only ever find
  // what lies inside the game directory.
  const fs::path natives = game_dir / ".quillmor" / "natives";
  if (auto made = ensure_real_folder(game_dir, natives); !made) return std::move(made).error();
  auto entries = list(natives);
  if (!entries) return std::move(entries).error();
  for (const auto& entry : *entries) {
    if (entry.name == release_id) continue;
    if (auto removed = remove_entry(natives / entry.name); !removed) return std::move(removed).error();
  }
  const fs::path current = natives / std::string(release_id);
  if (auto made = ensure_real_folder(game_dir, current); !made) return std::move(made).error();
  return current;
}

}  // namespace quillmor::install::files
