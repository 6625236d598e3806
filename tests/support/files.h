#pragma once
// Whole files as the tests write and read them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"

namespace quillmor::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to a new file that then takes the name `path`, making missing parent folders;
// throws when the file cannot be written.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Every entry below `root`, never looked at through a link, by its path relative to `root`: "l:"
// and the target for a link, "d" and the permission bits (in octal) for a folder, "f", the permission bits,
// ":" and the bytes for a file, "o" for anything else. Two equal snapshots are the same tree,
// byte for byte.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// The folder `path`, made when missing, open for the launcher's calls relative to it; throws
// when it cannot be opened.
platform::Folder open_folder(const std::filesystem::path& path);

// The modification time of what stands at `path` (a link looked at as itself), in nanoseconds
// since the Unix epoch; throws when nothing can be looked at there.
std::uint64_t modification_ns(const std::filesystem::path& path);

// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace quillmor::testing
