#pragma once
// Paths handed to the game as argument text.

#include <filesystem>
#include <string>

#include "base/error/error.h"
#include "base/error/result.h"

namespace quillmor::game::launch {

// The path's bytes as text when they are valid UTF-8. Otherwise the line "game path is not valid
// UTF-8: {path}" and "storage_unavailable".
Result<std::string> path_str(const std::filesystem::path& path);

}  // namespace quillmor::game::launch
