#pragma once
// The free space the installer may count on before it downloads.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmor::platform {

// Blocking. The bytes available to unprivileged users on the volume of `path`, or of its nearest
// ancestor that exists (the game directory may not exist yet); none when no ancestor can be
// looked at or the volume cannot be measured. Never fails.
std::optional<std::uint64_t> available_space(const std::filesystem::path& path);

}  // namespace quillmor::platform
