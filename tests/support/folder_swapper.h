#pragma once
// Another account's process in a game folder it can write to: it exchanges a folder of the
// launcher's with a symbolic link to a folder elsewhere, holds the link there a few microseconds
// and exchanges them back, over and over, until it is stopped. Whatever the launcher does through
// that name meanwhile meets the link: the swaps a walk in the folder can never rule out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace quillmor::testing {

class FolderSwapper {
 public:
  // Starts swapping `folder` (which need not exist yet, or at every moment) with a link to
  // `outside`, the link made beside it.
  FolderSwapper(std::filesystem::path folder, std::filesystem::path outside,
                std::chrono::microseconds hold = std::chrono::microseconds(20),
                std::chrono::microseconds gap = std::chrono::microseconds(40));
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;
  // Stops, with the folder back at its name and the link gone.
  ~FolderSwapper();

  void stop();
  // Waits until the link has stood at the folder's name once, for at most `limit`: a loop of quick
  // rounds would otherwise be over before the swapping thread first ran. False when it never did.
  bool wait_until_swapping(std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // How many times the link stood at the folder's name.
  std::uint64_t swaps() const { return swaps_.load(); }

 private:
  void run();
  void plant_link();

  const std::filesystem::path folder_;
  const std::filesystem::path link_;
  const std::filesystem::path outside_;
  const std::chrono::microseconds hold_;
  const std::chrono::microseconds gap_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::uint64_t set_aside_ = 0;
  std::thread thread_;
};

}  // namespace quillmor::testing
