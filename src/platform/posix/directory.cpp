#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/system_error.h"

namespace quillmor::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<FileKind> listed_kind(unsigned char type) {
  switch (type) {
    case DT_REG: return FileKind::Regular;
    case DT_DIR: return FileKind::Directory;
    case DT_LNK: return FileKind::SymbolicLink;
    case DT_UNKNOWN: return std::nullopt;
    default: return FileKind::Other;
  }
}

// The stream's next entry but "." and "..", none at its end, or the error that stopped it.
Result<std::optional<DirectoryEntry>, std::error_code> next_entry(DIR* dir) {
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return last_system_error();
      return std::optional<DirectoryEntry>();
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    return std::optional<DirectoryEntry>(DirectoryEntry{std::string(name), listed_kind(entry->d_type)});
  }
}

}  // namespace

Result<std::vector<DirectoryEntry>, std::error_code> list_directory(const std::filesystem::path& folder) {
  auto opened = File::open_folder(folder, Links::NotFollowed);
  if (!opened) return opened.error();
  return list_directory(*opened);
}

Result<std::vector<DirectoryEntry>, std::error_code> list_directory(const File& folder) {
  // The stream takes a descriptor of its own, which shares the folder's position: it starts
  // again from the first entry.
  const int fd = ::fcntl(folder.native(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_system_error();
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const std::error_code error = last_system_error();
    ::close(fd);
    return error;
  }
  ::rewinddir(dir.get());
  std::vector<DirectoryEntry> out;
  for (;;) {
    auto entry = next_entry(dir.get());
    if (!entry) return entry.error();
    if (!*entry) return out;
    out.push_back(std::move(**entry));
  }
}

Result<std::vector<ListedEntry>, std::error_code> list_directory_past_errors(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return last_system_error();
  std::vector<ListedEntry> out;
  bool after_error = false;
  for (;;) {
    auto entry = next_entry(dir.get());
    if (!entry) {
      if (after_error) return out;
      out.emplace_back(entry.error());
      after_error = true;
      continue;
    }
    if (!*entry) return out;
    after_error = false;
    out.emplace_back(std::move(**entry));
  }
}

std::error_code make_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return error;
}

std::error_code remove_directory(const std::filesystem::path& path) {
  return ::rmdir(path.c_str()) == 0 ? std::error_code() : last_system_error();
}

}  // namespace quillmor::platform
