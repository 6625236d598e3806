#pragma once
// A runtime record whose listed files are given by their contents, and a look at the result.

#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text/hex.h"
#include "install/runtime/extract_error.h"
#include "release/schema.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::testing {

struct Listed {
  std::string path;
  std::string contents;
  bool executable = false;
};

inline release::schema::Runtime runtime_of(std::string prefix, const std::vector<Listed>& files,
                                           std::string format = "tar.gz") {
  release::schema::Runtime runtime;
  runtime.os = "macos";
  runtime.arch = "aarch64";
  runtime.format = std::move(format);
  runtime.archive_prefix = std::move(prefix);
  runtime.root = "runtime";
  runtime.java = files.empty() ? "" : files.front().path;
  for (const auto& file : files) {
    runtime.files.push_back({file.path, text::sha256_hex(file.contents), file.contents.size(), file.executable});
  }
  return runtime;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct ::stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Every entry below `root` with its kind: "f:contents" for files, "d" for folders, "l" for links.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = std::filesystem::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[relative] = "l";
    } else if (it->is_directory()) {
      out[relative] = "d";
    } else {
      out[relative] = "f:" + testing::read_file(it->path());
    }
  }
  return out;
}

// The outcome of an extraction step as text: "ok", "cancelled", "io: " and the system's message,
// or the reason an entry was refused.
inline std::string outcome(const install::runtime::ExtractResult<void>& result) {
  if (result.ok()) return "ok";
  if (result.error().is_cancelled()) return "cancelled";
  if (const auto* io = result.error().io_error()) return "io: " + io->message();
  return result.error().invalid_reason()->message;
}

}  // namespace quillmor::testing
