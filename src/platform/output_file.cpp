#include "platform/output_file.h"

#include "platform/file_status.h"
#include "platform/fs.h"
#include "platform/remove_tree.h"

namespace quillmor::platform {

namespace {

// Never waits (a FIFO without a reader fails at once) and never follows a symbolic link.
constexpr File::WriteOptions kOpen{
    .existing = File::Existing::Keep, .links = Links::NotFollowed, .without_waiting = true};

// The regular file `name`, created when nothing is there. Whatever else opens (a FIFO with a
// reader, a device) is closed again unwritten.
IoResult<File> open_regular(const Folder& folder, std::string_view name) {
  auto file = folder.open_for_writing(name, kOpen);
  if (!file) return file;
  auto status = file->status();
  if (status && status->kind == FileKind::Regular) return file;
  return IoError::at(folder.where(name), not_a_regular_file());
}

// Whether what stands at `name`, which could not be opened as a regular file, is removed rather
// than the error answered: anything but a regular file, and a regular file that this process may
// not write. Nothing there, or a file that failed for another reason (a full disk, a read-only
// volume, no descriptors left), keeps the error.
bool replaceable(const Folder& folder, std::string_view name, const IoError& open_error) {
  auto status = folder.status(name);
  if (!status || !*status) return false;
  if ((*status)->kind != FileKind::Regular) return true;
  const std::error_code error = open_error.code();
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::text_file_busy;
}

// A new regular file in place of whatever stood at `name`. The removal never follows a link, and
// the new file is made exclusively: an entry that appears there meanwhile is an error, never
// something written through.
IoResult<File> replace(const Folder& folder, std::string_view name) {
  if (auto removed = remove_tree(folder, name); !removed && !removed.error().is_not_found()) {
    return std::move(removed).error();
  }
  File::WriteOptions fresh = kOpen;
  fresh.existing = File::Existing::Refuse;
  return folder.open_for_writing(name, fresh);
}

}  // namespace

IoResult<OutputFile> OutputFile::create_or_truncate(const Folder& folder, std::string_view name) {
  auto file = open_regular(folder, name);
  if (!file && replaceable(folder, name, file.error())) file = replace(folder, name);
  if (!file) return std::move(file).error();
  if (auto error = file->set_size(0)) return IoError::at(folder.where(name), error);
  return OutputFile(std::move(file).value());
}

}  // namespace quillmor::platform
