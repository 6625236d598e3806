#include "install/indexed.h"

#include "install/files/file_task.h"
#include "install/files/game_dir.h"

namespace quillmor::install {

namespace {

platform::IoResult<files::IndexEntry> look_at_placed(const std::filesystem::path& path, const std::string& hash) {
  auto found = files::stat(path);
  if (!found) return std::move(found).error();
  if (!*found) return platform::IoError::not_found("file vanished after write");
  return files::IndexEntry{(*found)->size, (*found)->mtime, hash};
}

}  // namespace

async::Task<Result<std::vector<files::IndexEntry>>> indexed_all(
    std::vector<std::pair<std::filesystem::path, std::string>> placed) {
  auto look = [placed = std::move(placed)]() -> platform::IoResult<std::vector<files::IndexEntry>> {
    std::vector<files::IndexEntry> entries;
    entries.reserve(placed.size());
    for (const auto& [path, hash] : placed) {
      auto entry = look_at_placed(path, hash);
      if (!entry) return std::move(entry).error();
      entries.push_back(std::move(entry).value());
    }
    return entries;
  };
  co_return co_await files::file_task(std::move(look));
}

}  // namespace quillmor::install
