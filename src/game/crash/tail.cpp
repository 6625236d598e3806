#include "game/crash/tail.h"

#include <algorithm>
#include <utility>

#include "base/log/log.h"
#include "platform/file.h"

namespace quillmor::game::crash {
namespace {

platform::IoError failed(const std::filesystem::path& path, const std::error_code& error) {
  // The diagnostic names the file; the errno keeps the failure's kind for the page's code.
  auto plain = platform::IoError::from(error);
  if (plain.is_storage_full()) return plain;
  return platform::IoError::other(log::concat(log::quote(path.native()), ": ", plain.message()));
}

}  // namespace

platform::IoResult<std::string> read_tail(const std::filesystem::path& path, std::uint64_t limit) {
  auto file = platform::File::open_without_waiting(path);
  if (!file) return failed(path, file.error());
  auto status = file->status();
  if (!status) return failed(path, status.error());
  if (status->kind != platform::FileKind::Regular) {
    return platform::IoError::other(log::concat(log::quote(path.native()), ": not a regular file"));
  }

  const std::uint64_t length = status->size;
  const std::uint64_t start = length > limit ? length - limit : 0;

  std::string bytes(static_cast<std::size_t>(std::min(length - start, limit)), '\0');
  // Fewer bytes where the file shrank since its length was read.
  auto filled = file->read_at(bytes, start);
  if (!filled) return failed(path, filled.error());
  bytes.resize(*filled);
  return bytes;
}

}  // namespace quillmor::game::crash
