#pragma once
// How the user's data folder is found on Linux (the XDG base directories).

#include <filesystem>
#include <optional>
#include <string_view>

// The folder platform/linux/; not named `linux`, which GNU language modes define as a macro.
namespace quillmor::platform::linux_os {

// $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share when HOME is an
// absolute path; none otherwise.
std::optional<std::filesystem::path> data_home(std::optional<std::string_view> xdg_data_home,
                                               std::optional<std::string_view> home);

}  // namespace quillmor::platform::linux_os
