#include "platform/output_file.h"

#include "platform/file_status.h"
#include "platform/fs.h"
#include "platform/remove_tree.h"

namespace quillmor::platform {

namespace {

// Never waits (a FIFO without a reader fails at once) and never follows a symbolic link.
constexpr File::WriteOptions kOpen{
    .existing = File::Existing::Keep, .links = Links::NotFollowed, .without_waiting = true};

// The regular file at `path`, created when nothing is there. Whatever else opens (a FIFO with a
// reader, a device) is closed again unwritten.
Result<File, std::error_code> open_regular(const std::filesystem::path& path) {
  auto file = File::open_for_writing(path, kOpen);
  if (!file) return file;
  auto status = file->status();
  if (status && status->kind == FileKind::Regular) return file;
  return not_a_regular_file();
}

// Whether what stands at `path`, which could not be opened as a regular file, is removed rather
// than the error answered: anything but a regular file, and a regular file that this process may
// not write. Nothing there, or a file that failed for another reason (a full disk, a read-only
// volume, no descriptors left), keeps the error.
bool replaceable(const std::filesystem::path& path, std::error_code open_error) {
  auto status = status_of(path, Links::NotFollowed);
  if (!status) return false;
  if (status->kind != FileKind::Regular) return true;
  return open_error == std::errc::permission_denied || open_error == std::errc::operation_not_permitted ||
         open_error == std::errc::text_file_busy;
}

// A new regular file in place of whatever stood at `path`. The removal never follows a link, and
// the new file is made exclusively: an entry that appears there meanwhile is an error, never
// something written through.
Result<File, std::error_code> replace(const std::filesystem::path& path) {
  if (auto error = remove_tree(path); error && error != std::errc::no_such_file_or_directory) return error;
  File::WriteOptions fresh = kOpen;
  fresh.existing = File::Existing::Refuse;
  return File::open_for_writing(path, fresh);
}

}  // namespace

Result<OutputFile, std::error_code> OutputFile::create_or_truncate(const std::filesystem::path& path) {
  auto file = open_regular(path);
  if (!file && replaceable(path, file.error())) file = replace(path);
  if (!file) return file.error();
  if (auto error = file->set_size(0)) return error;
  return OutputFile(std::move(file).value());
}

}  // namespace quillmor::platform
