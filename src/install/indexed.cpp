#include "install/indexed.h"

#include "install/files/file_task.h"
#include "install/files/game_dir.h"
#include "install/verify.h"

namespace quillmor::install {

namespace {

platform::IoResult<files::IndexEntry> look_at_placed(files::GameFolders& folders, const std::string& relative,
                                                     const std::string& hash) {
  const auto vanished = [&relative] { return platform::IoError::not_found("file vanished after write").at(relative); };
  const auto [parent, name] = files::split_parent(relative);
  auto folder = folders.existing(parent);
  if (!folder) {
    if (not_a_real_folder(folder.error())) return vanished();
    return std::move(folder).error();
  }
  if (!*folder) return vanished();
  auto found = files::stat(**folder, name);
  if (!found) return std::move(found).error();
  if (!*found) return vanished();
  return files::IndexEntry{(*found)->size, (*found)->mtime, hash};
}

}  // namespace

async::Task<Result<std::vector<files::IndexEntry>>> indexed_all(
    std::shared_ptr<files::GameFolders> folders, std::vector<std::pair<std::string, std::string>> placed) {
  auto look = [folders = std::move(folders),
               placed = std::move(placed)]() -> platform::IoResult<std::vector<files::IndexEntry>> {
    std::vector<files::IndexEntry> entries;
    entries.reserve(placed.size());
    for (const auto& [relative, hash] : placed) {
      auto entry = look_at_placed(*folders, relative, hash);
      if (!entry) return std::move(entry).error();
      entries.push_back(std::move(entry).value());
    }
    return entries;
  };
  co_return co_await files::file_task(std::move(look));
}

}  // namespace quillmor::install
