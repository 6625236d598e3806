#pragma once
// Where a test build of the launcher listens for the window driver: a socket in the user's
// runtime folder. Only test builds include this.

#include <glib.h>

#include <filesystem>

namespace quillmor::platform::linux_os::shell {

inline std::filesystem::path window_driver_socket() {
  return std::filesystem::path(g_get_user_runtime_dir()) / "quillmor-drive.sock";
}

}  // namespace quillmor::platform::linux_os::shell
