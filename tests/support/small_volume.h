#pragma once
// A tmpfs of a fixed size mounted on a fresh folder, for tests of what happens when a volume is
// small or runs full. Mounting needs privileges a machine may not grant; then there is none and
// the test skips.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace quillmor::testing {

class SmallVolume {
 public:
  // None when the machine refuses the mount.
  static std::unique_ptr<SmallVolume> mount(std::uint64_t bytes);
  // The same on an existing empty folder: while mounted, the folder cannot be removed (a mount
  // point is busy), which is how a test makes a name that nothing can clear.
  static std::unique_ptr<SmallVolume> mount_on(const std::filesystem::path& folder, std::uint64_t bytes);
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  ~SmallVolume();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  explicit SmallVolume(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace quillmor::testing
