#include "game/crash/tail.h"

#include <algorithm>
#include <utility>

#include "platform/file.h"
#include "platform/folder.h"

namespace quillmor::game::crash {
namespace {

std::string_view parent_of(const std::filesystem::path& relative) {
  const std::string& text = relative.native();
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(text).substr(0, slash);
}

// The launcher's own file `relative` below `game_dir`, through the folders on the way.
platform::IoResult<platform::File> open_own(const std::filesystem::path& game_dir,
                                            const std::filesystem::path& relative) {
  auto game = platform::Folder::open(game_dir);
  if (!game) return std::move(game).error();
  auto folder = game->open_real_path(parent_of(relative));
  if (!folder) return std::move(folder).error();
  return folder->open_for_reading(relative.filename().native());
}

platform::IoResult<platform::File> open_listed(const CrashFile& file, std::string_view where) {
  if (file.within) return open_own(*file.within, file.path);
  auto opened = platform::File::open_without_waiting(file.path);
  if (!opened) return platform::IoError::at(where, opened.error());
  return std::move(opened).value();
}

}  // namespace

platform::IoResult<std::string> read_tail(const CrashFile& listed, std::uint64_t limit) {
  const std::string where = listed.within ? listed.path.native() : listed.name;
  auto file = open_listed(listed, where);
  if (!file) return std::move(file).error();
  auto status = file->status();
  if (!status) return platform::IoError::at(where, status.error());
  if (status->kind != platform::FileKind::Regular) {
    return platform::IoError::other("not a regular file").at(where);
  }

  const std::uint64_t length = status->size;
  const std::uint64_t start = length > limit ? length - limit : 0;

  std::string bytes(static_cast<std::size_t>(std::min(length - start, limit)), '\0');
  // Fewer bytes where the file shrank since its length was read.
  auto filled = file->read_at(bytes, start);
  if (!filled) return platform::IoError::at(where, filled.error());
  bytes.resize(*filled);
  return bytes;
}

}  // namespace quillmor::game::crash
