#include "support/bind_mount.h"

#include <sys/mount.h>

namespace quillmor::testing {

std::unique_ptr<BindMount> BindMount::mount(const std::filesystem::path& folder, const std::filesystem::path& at) {
  if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
  return std::unique_ptr<BindMount>(new BindMount(at));
}

// Lazily, so that a file a failed test left open does not keep the mount behind.
BindMount::~BindMount() { ::umount2(at_.c_str(), MNT_DETACH); }

}  // namespace quillmor::testing
