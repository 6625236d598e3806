#include "platform/executable.h"

#include <system_error>

namespace quillmor::platform {

Result<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "cannot find the launcher's executable: " + error.message();
  return path;
}

}  // namespace quillmor::platform
