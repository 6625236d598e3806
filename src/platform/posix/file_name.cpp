#include "platform/file_name.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system_error.h"

namespace quillmor::platform {

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_system_error();
}

std::error_code remove_file(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : last_system_error();
}

}  // namespace quillmor::platform
