#pragma once
// The per-user folders the launcher keeps its data in, named after the application identifier.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmor::platform {

// The per-user application data folder; none when the user's data folder cannot be found.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);
// The per-user local (not roaming) application data folder; none likewise.
std::optional<std::filesystem::path> local_app_data_dir(std::string_view identifier);

}  // namespace quillmor::platform
