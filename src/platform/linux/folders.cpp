#include "platform/linux/folders.h"

#include <cstdlib>

#include "platform/folders.h"

namespace quillmor::platform {
namespace linux_os {

std::optional<std::filesystem::path> data_home(std::optional<std::string_view> xdg_data_home,
                                               std::optional<std::string_view> home) {
  // A relative value is invalid by the XDG rules and ignored.
  if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
    return std::filesystem::path(*xdg_data_home);
  }
  if (home && !home->empty() && home->front() == '/') return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace linux_os

namespace {

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::optional<std::filesystem::path> user_data_folder(std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  auto base = linux_os::data_home(environment("XDG_DATA_HOME"), environment("HOME"));
  if (!base) return std::nullopt;
  return *base / identifier;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) { return user_data_folder(identifier); }

// Linux keeps no separate local data: both are the user's data folder.
std::optional<std::filesystem::path> local_app_data_dir(std::string_view identifier) {
  return user_data_folder(identifier);
}

}  // namespace quillmor::platform
