#include "install/indexed.h"

#include "install/blocking.h"
#include "install/files/game_dir.h"

namespace quillmor::install {

namespace {

files::IoResult<files::IndexEntry> look_at_placed(const std::filesystem::path& path, const std::string& hash) {
  auto found = files::stat(path);
  if (!found) return std::move(found).error();
  if (!*found) return files::IoError::not_found("file vanished after write");
  return files::IndexEntry{(*found)->size, (*found)->mtime, hash};
}

}  // namespace

async::Task<Result<files::IndexEntry>> indexed(std::filesystem::path path, std::string hash) {
  auto look = [path = std::move(path), hash = std::move(hash)] { return look_at_placed(path, hash); };
  co_return co_await blocking(std::move(look));
}

}  // namespace quillmor::install
