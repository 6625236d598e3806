#include "platform/file_status.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/file_status_of.h"
#include "platform/posix/file_time.h"
#include "platform/system_error.h"

namespace quillmor::platform {

FileStatus file_status_of(const struct ::stat& status) noexcept {
  FileKind kind = FileKind::Other;
  if (S_ISREG(status.st_mode)) kind = FileKind::Regular;
  else if (S_ISDIR(status.st_mode)) kind = FileKind::Directory;
  else if (S_ISLNK(status.st_mode)) kind = FileKind::SymbolicLink;
  return FileStatus{
      .kind = kind,
      .size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size),
      .modification_time_ns = modification_time_ns(status),
      .id = FileId{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
  };
}

Result<FileStatus, std::error_code> status_of(const std::filesystem::path& path, Links links) {
  struct ::stat status {};
  const int looked = links == Links::Follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (looked != 0) return last_system_error();
  return file_status_of(status);
}

}  // namespace quillmor::platform
