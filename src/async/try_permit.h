#pragma once
// A one-permit semaphore that is only ever tried, never waited for: the loser of a race fails at
// once instead of queueing.

#include <atomic>
#include <optional>
#include <utility>

namespace quillmor::async {

class TryPermit {
 public:
  // Holds the permit; gives it back when destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    friend class TryPermit;
    explicit Guard(TryPermit* owner) : owner_(owner) {}
    void release() {
      if (owner_) owner_->taken_.store(false, std::memory_order_release);
      owner_ = nullptr;
    }
    TryPermit* owner_;
  };

  TryPermit() = default;
  TryPermit(const TryPermit&) = delete;
  TryPermit& operator=(const TryPermit&) = delete;

  std::optional<Guard> try_acquire() {
    bool expected = false;
    if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
    return Guard(this);
  }
  bool available() const { return !taken_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace quillmor::async
