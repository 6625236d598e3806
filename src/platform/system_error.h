#pragma once
// The error of the system call that just failed, for the platform layer's implementations.

#include <cerrno>
#include <system_error>

namespace quillmor::platform {

inline std::error_code last_system_error() noexcept { return {errno, std::generic_category()}; }

}  // namespace quillmor::platform
