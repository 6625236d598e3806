/*
 * File helpers for tests. They read a whole file, write one through a temporary name that is then
 * renamed over the target, and capture a tree as a sorted map of path to type, mode and content so
 * two trees compare with ==. Others split text into lines, open a platform folder, and read a
 * path's modification time in nanoseconds.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace quillmor::testing {

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened raises no error and gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // A new file renamed into place: a name that shares its file with another folder (an
  // isolated test's copy of the services' state) never writes through to it.
  std::filesystem::path written = path;
  // For example, "state.json" is written as "state.json.writing" first.
  written += ".writing";
  std::ofstream out(written, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failure while flushing counts too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  // The rename replaces the directory entry; the file that path named before is not written into.
  std::filesystem::rename(written, path);
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  // symlink_status looks at a link itself, and the iterator does not descend through directory
  // links by default.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string relative = path.lexically_relative(root).string();
    const auto status = fs::symlink_status(path);
    char mode[8];
    // The four octal digits include setuid, setgid and sticky bits, e.g. "0755".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.permissions()) & 07777u);
    // Values look like "d0755", "f0644:<bytes>", "l:<target>" or "o" for any other type.
    switch (status.type()) {
      case fs::file_type::symlink: out[relative] = "l:" + fs::read_symlink(path).string(); break;
      case fs::file_type::directory: out[relative] = std::string("d") + mode; break;
      case fs::file_type::regular: out[relative] = std::string("f") + mode + ":" + read_file(path); break;
      default: out[relative] = "o"; break;
    }
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line feed adds no empty last line, so "a\n\nb\n" gives three lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

platform::Folder open_folder(const std::filesystem::path& path) {
  auto folder = platform::Folder::make(path);
  // Turns the error result into an exception carrying its message.
  if (!folder) throw std::runtime_error("cannot open " + path.string() + ": " + folder.error().message());
  return std::move(folder).value();
}

std::uint64_t modification_ns(const std::filesystem::path& path) {
  struct ::stat status {};
  // lstat gives a link's own time, not its target's.
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot look at " + path.string());
  return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
}

}  // namespace quillmor::testing
