#pragma once
// A folder mounted again at another name (a bind mount), for what a tree meets when a file
// system of somewhere else is mounted inside it. Only the superuser can mount.

#include <filesystem>
#include <memory>

namespace quillmor::testing {

class BindMount {
 public:
  // `folder` mounted at the existing empty folder `at`; none when the machine refuses the mount.
  static std::unique_ptr<BindMount> mount(const std::filesystem::path& folder, const std::filesystem::path& at);
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount();

 private:
  explicit BindMount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace quillmor::testing
