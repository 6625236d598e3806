#include "platform/fs.h"

#include <span>
#include <string>

#include "platform/file.h"
#include "platform/file_name.h"

namespace quillmor::platform {
namespace {

class NotRegularCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "quillmor.fs"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file() {
  static const NotRegularCategory category;
  return {1, category};
}

IoResult<void> write_synced(const Folder& folder, std::string_view name, std::string_view bytes) {
  auto file = folder.open_for_writing(name, {.existing = File::Existing::Refuse});
  if (!file) return std::move(file).error();
  std::error_code error = file->write_all(bytes);
  if (!error) error = full_sync(file->native());
  if (!error) error = file->close();
  if (error) return IoError::at(folder.where(name), error);
  return {};
}

std::error_code replace_executable(const std::filesystem::path& file, const std::filesystem::path& target) {
  {
    auto opened = File::open_for_reading(file, Links::NotFollowed);
    if (!opened) return opened.error();
    if (auto error = opened->set_permissions(0755)) return error;
    if (auto error = full_sync(opened->native())) return error;
    if (auto error = opened->close()) return error;
  }
  if (auto error = rename_file(file, target)) return error;
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  auto directory = File::open_folder(folder);
  if (!directory) return directory.error();
  if (auto error = full_sync(directory->native())) return error;
  return directory->close();
}

namespace {

// The whole content of the open file, judged by what was opened, not by an earlier look that
// could be raced: a folder is is_a_directory, other kinds not_a_regular_file().
Result<std::string, std::error_code> read_whole(File& file) {
  auto status = file.status();
  if (!status) return status.error();
  if (status->kind == FileKind::Directory) return std::make_error_code(std::errc::is_a_directory);
  if (status->kind != FileKind::Regular) return not_a_regular_file();
  // Read straight into a string of the size the file had, growing it only if the file grew:
  // the state files run to megabytes, and growing by appending copies them several times over.
  std::string content(static_cast<std::size_t>(status->size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    auto got = file.read_some(std::span<char>(content.data() + filled, content.size() - filled));
    if (!got) return got.error();
    if (*got == 0) break;
    filled += *got;
  }
  content.resize(filled);
  return content;
}

}  // namespace

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  // Opening a FIFO that way returns at once instead of waiting for a writer.
  auto file = File::open_without_waiting(path);
  if (!file) return file.error();
  return read_whole(*file);
}

IoResult<std::string> read_file(const Folder& folder, std::string_view name) {
  auto file = folder.open_for_reading(name);
  if (!file) return std::move(file).error();
  auto content = read_whole(*file);
  if (!content) return IoError::at(folder.where(name), content.error());
  return std::move(content).value();
}

}  // namespace quillmor::platform
