#include "install/limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmor::install {

namespace {

// Whole seconds plus the nanoseconds beyond them: exact for any span a bucket can see.
double seconds(Limiter::Clock::duration span) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

void Limiter::set(std::uint64_t rate) {
  rate_.store(rate, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    bucket_.reset();
  }
  changed_.notify_waiters();
}

std::optional<std::chrono::nanoseconds> Limiter::delay(std::uint64_t n, Clock::time_point now) {
  const std::uint64_t rate = rate_.load(std::memory_order_relaxed);
  if (rate == 0) return std::nullopt;
  const double rate_f = static_cast<double>(rate);

  double tokens = 0;
  {
    std::lock_guard lock(mutex_);
    // An empty bucket starts at zero, not full: the first piece after a change always waits.
    Bucket bucket = bucket_.value_or(Bucket{0.0, now});
    const double elapsed = now > bucket.last ? seconds(now - bucket.last) : 0.0;
    tokens = std::min(bucket.tokens + elapsed * rate_f, rate_f) - static_cast<double>(n);
    bucket_ = Bucket{tokens, now};
  }
  if (tokens >= 0) return std::nullopt;

  // Saturate rather than overflow for absurd debts (a huge piece at a tiny rate).
  const double wait_ns = std::round(-tokens / rate_f * 1e9);
  constexpr double max_ns = static_cast<double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
  if (!(wait_ns < max_ns)) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(wait_ns));
}

}  // namespace quillmor::install
