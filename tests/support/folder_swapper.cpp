#include "support/folder_swapper.h"

#include <fcntl.h>
#include <stdio.h>

#include <string>
#include <system_error>

namespace quillmor::testing {

namespace fs = std::filesystem;

namespace {

bool exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Busy, not asleep: a sleep of a few microseconds lasts many more.
void spin_for(std::chrono::microseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

}  // namespace

FolderSwapper::FolderSwapper(fs::path folder, fs::path outside, std::chrono::microseconds hold,
                             std::chrono::microseconds gap)
    : folder_(std::move(folder)),
      link_(folder_.parent_path() / (folder_.filename().string() + ".swapped-in")),
      outside_(std::move(outside)),
      hold_(hold),
      gap_(gap),
      thread_([this] { run(); }) {}

FolderSwapper::~FolderSwapper() { stop(); }

void FolderSwapper::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  std::error_code ignored;
  if (fs::is_symlink(fs::symlink_status(link_, ignored))) fs::remove(link_, ignored);
}

bool FolderSwapper::wait_until_swapping(std::chrono::seconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (swaps_.load() == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The link beside the folder, made again when the launcher took it away in the folder's place (or
// a folder of its own ended up at the link's name, which is set aside in the same parent).
void FolderSwapper::plant_link() {
  std::error_code error;
  const auto status = fs::symlink_status(link_, error);
  if (fs::is_symlink(status)) return;
  if (fs::exists(status)) {
    fs::rename(link_, link_.string() + "." + std::to_string(++set_aside_), error);
  }
  fs::create_directory_symlink(outside_, link_, error);
}

void FolderSwapper::run() {
  while (!stopping_) {
    plant_link();
    if (exchange(folder_, link_)) {
      swaps_.fetch_add(1);
      spin_for(hold_);
      exchange(folder_, link_);
    }
    // Asleep between swaps, so that the launcher has the processor most of the time.
    std::this_thread::sleep_for(gap_);
  }
}

}  // namespace quillmor::testing
