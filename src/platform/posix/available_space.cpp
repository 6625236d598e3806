#include "platform/available_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>

namespace quillmor::platform {
namespace {

bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// The path itself when it can be looked at (following links), else its nearest ancestor that can.
std::optional<std::filesystem::path> nearest_existing(std::filesystem::path path) {
  for (;;) {
    struct ::stat status {};
    if (::stat(path.c_str(), &status) == 0) return path;
    std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::nullopt;
    path = std::move(parent);
  }
}

}  // namespace

std::optional<std::uint64_t> available_space(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::nullopt;
  auto existing = nearest_existing(path);
  if (!existing) return std::nullopt;
  struct ::statvfs volume {};
  if (::statvfs(existing->c_str(), &volume) != 0) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(volume.f_bavail), static_cast<std::uint64_t>(volume.f_frsize),
                             &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

}  // namespace quillmor::platform
