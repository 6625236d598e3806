#pragma once
// Where the running launcher's executable is.

#include <filesystem>
#include <string>

#include "base/error/result.h"

namespace quillmor::platform {

// The path of this process's executable, as the system reports it now. Ask once at start-up:
// after the file has been replaced, the running process may no longer find it by that means.
Result<std::filesystem::path, std::string> executable_path();

}  // namespace quillmor::platform
