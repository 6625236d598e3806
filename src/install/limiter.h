#pragma once
// One token bucket that paces all game downloads of the process together. Each download charges
// a piece after writing it and waits out any debt before reading the next; a new limit applies
// at once, also to downloads that are waiting.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "async/notifier.h"

namespace quillmor::install {

class Limiter {
 public:
  using Clock = std::chrono::steady_clock;

  Limiter() = default;
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // Bytes per second; 0 means no limit. Empties the bucket (forgiving any debt) and wakes every
  // download waiting on `changed()`.
  void set(std::uint64_t rate);
  // Charges n bytes: none, or how long to wait before the next piece.
  std::optional<std::chrono::nanoseconds> delay(std::uint64_t n) { return delay(n, Clock::now()); }
  std::optional<std::chrono::nanoseconds> delay(std::uint64_t n, Clock::time_point now);

  std::uint64_t rate() const { return rate_.load(std::memory_order_relaxed); }
  // Wakes the downloads waiting at the moment of a change; stores nothing for later waiters.
  async::Notifier& changed() { return changed_; }

 private:
  struct Bucket {
    double tokens;  // bytes; negative when in debt
    Clock::time_point last;
  };

  std::atomic<std::uint64_t> rate_{0};
  std::mutex mutex_;
  std::optional<Bucket> bucket_;
  async::Notifier changed_;
};

}  // namespace quillmor::install
