#include "platform/real_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error/result.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/system_error.h"

namespace quillmor::platform {

namespace {

// Each round takes one step (make the folder, or take away what stands in its way) and looks
// again; what another process does at the same name meanwhile costs a round.
constexpr int kRounds = 4;

// The real folder `name` in the open folder `parent`, made when missing.
Result<File, std::error_code> real_folder_in(const File& parent, const char* name, InTheWay others) {
  std::error_code error;
  for (int round = 0; round < kRounds; ++round) {
    auto folder = File::open_folder_in(parent, name, File::FolderUse::PassThrough);
    if (folder) return folder;
    error = folder.error();
    if (error == std::errc::no_such_file_or_directory) {
      if (::mkdirat(parent.native(), name, 0777) != 0 && errno != EEXIST) return last_system_error();
      continue;
    }
    struct ::stat status {};
    if (::fstatat(parent.native(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return last_system_error();
    }
    if (S_ISDIR(status.st_mode)) {
      // A folder that this process may not open stays as it is; one that appeared meanwhile is
      // opened in the next round.
      if (error == std::errc::permission_denied) return error;
      continue;
    }
    if (!S_ISLNK(status.st_mode) && others == InTheWay::Refused) {
      return std::make_error_code(std::errc::not_a_directory);
    }
    if (::unlinkat(parent.native(), name, 0) != 0 && errno != ENOENT) return last_system_error();
  }
  return error;
}

}  // namespace

std::error_code make_real_folders(const std::filesystem::path& root, const std::filesystem::path& relative,
                                  InTheWay others) {
  if (auto error = make_directories(root)) return error;
  auto folder = File::open_folder(root, Links::Follow, File::FolderUse::PassThrough);
  if (!folder) return folder.error();
  for (const auto& piece : relative) {
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." || piece.has_root_directory()) return std::make_error_code(std::errc::invalid_argument);
    auto next = real_folder_in(*folder, piece.c_str(), others);
    if (!next) return next.error();
    folder = std::move(next);
  }
  return {};
}

}  // namespace quillmor::platform
