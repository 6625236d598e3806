#pragma once
// Waiting for something another process or thread does, by looking again every 20 ms.

#include <chrono>
#include <thread>

namespace quillmor::testing {

// True once `check()` is; false when it still is not after `limit`.
template <class Check>
bool wait_for(Check check, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quillmor::testing
