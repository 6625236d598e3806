#include "support/small_volume.h"

#include <stdlib.h>
#include <sys/mount.h>

#include <string>
#include <system_error>

namespace quillmor::testing {

std::unique_ptr<SmallVolume> SmallVolume::mount(std::uint64_t bytes) {
  std::string pattern = "/tmp/quillmor-volume-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
  auto volume = mount_on(pattern, bytes);
  if (!volume) {
    std::error_code ignored;
    std::filesystem::remove(pattern, ignored);
  }
  return volume;
}

std::unique_ptr<SmallVolume> SmallVolume::mount_on(const std::filesystem::path& folder, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return nullptr;
  return std::unique_ptr<SmallVolume>(new SmallVolume(folder));
}

SmallVolume::~SmallVolume() {
  // Lazily, so that a file a failed test left open does not keep the mount behind.
  ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace quillmor::testing
