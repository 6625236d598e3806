#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error/result.h"
#include "platform/posix/file_status_of.h"
#include "platform/system_error.h"

namespace quillmor::platform {

namespace {

// Each round takes one step (make the folder, or take away what stands in its way) and looks
// again; what another process does at the same name meanwhile costs a round.
constexpr int kRounds = 4;

bool is_one_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The pieces of a "/"-separated relative path that name something; a ".." anywhere refuses the
// whole of it, so that nothing is made before the refusal.
Result<std::vector<std::string>, std::error_code> pieces_of(std::string_view relative) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view piece = relative.substr(start, end - start);
    if (piece == "..") return std::make_error_code(std::errc::invalid_argument);
    if (!piece.empty() && piece != ".") pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

// What stands at `name` in `folder`, not following a link; errno on failure.
bool look_at(const File& folder, const std::string& name, struct ::stat& status) {
  return ::fstatat(folder.native(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

IoResult<Folder> Folder::make(const std::filesystem::path& path) {
  if (auto error = make_directories(path)) return IoError::from(error);
  return open(path);
}

IoResult<Folder> Folder::open(const std::filesystem::path& path) {
  auto folder = File::open_folder(path, Links::Follow, File::FolderUse::PassThrough);
  if (!folder) return IoError::from(folder.error());
  return Folder(std::move(folder).value(), std::string());
}

std::string entry_below(std::string_view where, std::string_view name) {
  if (where.empty()) return std::string(name);
  std::string out;
  out.reserve(where.size() + 1 + name.size());
  out.append(where).push_back('/');
  out.append(name);
  return out;
}

IoError Folder::error_at(std::string_view name, const std::error_code& error) const {
  return IoError::at(where(name), error);
}

IoResult<Folder> Folder::make_real(std::string_view name, InTheWay others) const {
  if (!is_one_name(name)) return error_at(name, std::make_error_code(std::errc::invalid_argument));
  const std::string text(name);
  std::error_code error;
  for (int round = 0; round < kRounds; ++round) {
    auto folder = File::open_folder_in(file_, text, File::FolderUse::PassThrough);
    if (folder) return Folder(std::move(folder).value(), where(name));
    error = folder.error();
    if (error == std::errc::no_such_file_or_directory) {
      if (::mkdirat(file_.native(), text.c_str(), 0777) != 0 && errno != EEXIST) {
        return error_at(name, last_system_error());
      }
      continue;
    }
    struct ::stat status {};
    if (!look_at(file_, text, status)) {
      if (errno == ENOENT) continue;
      return error_at(name, last_system_error());
    }
    if (S_ISDIR(status.st_mode)) {
      // A folder that this process may not open stays as it is; one that appeared meanwhile is
      // opened in the next round.
      if (error == std::errc::permission_denied) return error_at(name, error);
      continue;
    }
    if (!S_ISLNK(status.st_mode) && others == InTheWay::Refused) {
      return error_at(name, std::make_error_code(std::errc::not_a_directory));
    }
    // Gone meanwhile, or a folder put back in the link's place (Linux answers EISDIR): the next
    // round looks again.
    if (::unlinkat(file_.native(), text.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR) {
      return error_at(name, last_system_error());
    }
  }
  return error_at(name, error);
}

IoResult<Folder> Folder::make_real_path(std::string_view relative, InTheWay others) const {
  auto pieces = pieces_of(relative);
  if (!pieces) return error_at(relative, pieces.error());
  auto folder = open_real(".");
  for (const std::string& piece : *pieces) {
    if (!folder) return folder;
    folder = folder->make_real(piece, others);
  }
  return folder;
}

IoResult<Folder> Folder::open_real(std::string_view name) const {
  // "." opens this folder again, for a walk of no pieces.
  if (name != "." && !is_one_name(name)) return error_at(name, std::make_error_code(std::errc::invalid_argument));
  auto folder = File::open_folder_in(file_, std::string(name), File::FolderUse::PassThrough);
  if (!folder) return error_at(name, folder.error());
  return Folder(std::move(folder).value(), name == "." ? where_ : where(name));
}

IoResult<Folder> Folder::open_real_path(std::string_view relative) const {
  auto pieces = pieces_of(relative);
  if (!pieces) return error_at(relative, pieces.error());
  auto folder = open_real(".");
  for (const std::string& piece : *pieces) {
    if (!folder) return folder;
    folder = folder->open_real(piece);
  }
  return folder;
}

IoResult<std::optional<FileStatus>> Folder::status(std::string_view name) const {
  struct ::stat status {};
  if (look_at(file_, std::string(name), status)) return std::optional<FileStatus>(file_status_of(status));
  if (errno == ENOENT) return std::optional<FileStatus>();
  return error_at(name, last_system_error());
}

IoResult<File> Folder::open_for_reading(std::string_view name) const {
  auto file = File::open_at(file_.native(), std::string(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!file) return error_at(name, file.error());
  return std::move(file).value();
}

IoResult<File> Folder::open_for_writing(std::string_view name, File::WriteOptions options) const {
  options.links = Links::NotFollowed;
  auto file = File::open_for_writing_at(file_.native(), std::string(name), options);
  if (!file) return error_at(name, file.error());
  return std::move(file).value();
}

IoResult<void> Folder::rename(std::string_view name, const Folder& to, std::string_view to_name) const {
  if (::renameat(file_.native(), std::string(name).c_str(), to.file_.native(), std::string(to_name).c_str()) == 0) {
    return {};
  }
  // What the caller wanted was the entry at its new name.
  return to.error_at(to_name, last_system_error());
}

IoResult<void> Folder::remove_file(std::string_view name) const {
  if (::unlinkat(file_.native(), std::string(name).c_str(), 0) == 0) return {};
  return error_at(name, last_system_error());
}

IoResult<void> Folder::remove_empty_folder(std::string_view name) const {
  if (::unlinkat(file_.native(), std::string(name).c_str(), AT_REMOVEDIR) == 0) return {};
  return error_at(name, last_system_error());
}

IoResult<std::vector<DirectoryEntry>> Folder::list() const {
  auto readable = File::open_folder_in(file_, ".", File::FolderUse::Read);
  if (!readable) return IoError::at(where_, readable.error());
  auto entries = list_directory(*readable);
  if (!entries) return IoError::at(where_, entries.error());
  return std::move(entries).value();
}

IoResult<FileStatus> Folder::status() const {
  auto status = file_.status();
  if (!status) return IoError::at(where_, status.error());
  return *status;
}

}  // namespace quillmor::platform
