#pragma once
// The user's home folder.

#include <filesystem>
#include <optional>

namespace quillmor::platform {

// $HOME when it names an absolute path, else the home folder of the user's account entry;
// trailing slashes are dropped. None when neither gives one.
std::optional<std::filesystem::path> home_dir();

}  // namespace quillmor::platform
