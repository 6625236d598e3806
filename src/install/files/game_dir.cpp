#include "install/files/game_dir.h"

#include <string>
#include <utility>

#include "platform/file_status.h"

namespace quillmor::install::files {

namespace fs = std::filesystem;

// The text is put together first and made a path once: appending to a path piece by piece
// splits the whole path into components again at every step.
fs::path resolve(const fs::path& game_dir, std::string_view relative) {
  std::string out = game_dir.native();
  out.reserve(out.size() + relative.size() + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    // As appending a relative component does: a separator unless there is nothing yet or the
    // text already ends with one.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return fs::path(std::move(out));
}

std::pair<std::string_view, std::string_view> split_parent(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

platform::IoResult<std::optional<FileStat>> stat(const platform::Folder& folder, std::string_view name) {
  auto status = folder.status(name);
  if (!status) {
    // A file where a folder of the name should be: no file there either.
    if (status.error().code() == std::errc::not_a_directory) return std::optional<FileStat>();
    return std::move(status).error();
  }
  if (!*status || (*status)->kind != platform::FileKind::Regular) return std::optional<FileStat>();
  return std::optional<FileStat>(FileStat{(*status)->size, (*status)->modification_time_ns});
}

}  // namespace quillmor::install::files
