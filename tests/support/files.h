#pragma once
// Whole files as the tests write and read them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to a new file that then takes the name `path`, making missing parent folders;
// throws when the file cannot be written.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace quillmor::testing
