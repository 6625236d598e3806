/*
 * Lists a folder's names from its directory stream, which FolderCloser closes on every return; a
 * failed read takes its place in the list as its error.
 */
#include "platform/folder_listing.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace quillmor::platform {
namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

Result<std::vector<ListedName>, std::error_code> list_folder(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, FolderCloser> stream(::opendir(folder.c_str()));
  if (!stream) return last_error();
  std::vector<ListedName> out;
  bool after_error = false;
  for (;;) {
    // readdir gives null both at the end and on failure; only errno, cleared here, tells the two
    // apart.
    errno = 0;
    const struct dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      // Two failures in a row end the list.
      if (errno == 0 || after_error) return out;
      out.emplace_back(last_error());
      after_error = true;
      continue;
    }
    after_error = false;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    out.emplace_back(std::string(name));
  }
}

}  // namespace quillmor::platform
