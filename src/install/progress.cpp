/*
 * Implements the progress record's JSON form and the thread-safe reporter. phase() resets the
 * record and always emits. add_bytes and file_done update the record under the mutex and then go
 * through emit_if_due, which lets at most one record through per 100 ms unless the file count is
 * complete. Every callback gets a copy and runs after the lock is released. send_to adapts a page
 * channel into a callback.
 */
#include "install/progress.h"

#include <limits>
#include <utility>

#include "bridge/outbox.h"

namespace quillmor::install {

namespace {

constexpr auto kThrottleInterval = std::chrono::milliseconds(100);

// Clamps both ways: value 10 with delta −25 gives 0, and value max − 1 with delta 5 gives max.
std::uint64_t saturating_add(std::uint64_t value, std::int64_t delta) {
  if (delta < 0) {
    // Negating in unsigned arithmetic also covers the most negative delta.
    const std::uint64_t minus = std::uint64_t{0} - static_cast<std::uint64_t>(delta);
    return value > minus ? value - minus : 0;
  }
  const auto plus = static_cast<std::uint64_t>(delta);
  return std::numeric_limits<std::uint64_t>::max() - value < plus ? std::numeric_limits<std::uint64_t>::max()
                                                                  : value + plus;
}

}  // namespace

std::string_view name(Phase phase) {
  switch (phase) {
    case Phase::Checking: return "checking";
    case Phase::Downloading: return "downloading";
    case Phase::Extracting: return "extracting";
    case Phase::Cleaning: return "cleaning";
    case Phase::Launching: return "launching";
  }
  // Reached only for a value outside the enumerators.
  return "checking";
}

nlohmann::ordered_json Progress::to_json() const {
  nlohmann::ordered_json out;
  out["phase"] = std::string(name(phase));
  out["doneFiles"] = done_files;
  out["totalFiles"] = total_files;
  out["doneBytes"] = done_bytes;
  out["totalBytes"] = total_bytes;
  return out;
}

Reporter::Reporter(Callback callback, Now now) : callback_(std::move(callback)), now_(std::move(now)) {}

void Reporter::phase(Phase phase, std::uint64_t total_files, std::uint64_t total_bytes) {
  std::unique_lock lock(mutex_);
  record_ = Progress{phase, 0, total_files, 0, total_bytes};
  // Stamping the emission time here makes the throttle count from the phase start. The callback
  // runs unlocked, so it can call current() without deadlocking on the non-recursive mutex.
  last_emission_ = now_();
  const Progress copy = record_;
  lock.unlock();
  callback_(copy);
}

void Reporter::add_bytes(std::int64_t delta) {
  std::unique_lock lock(mutex_);
  // With a total of 100 and done at 90, adding 30 gives 100.
  record_.done_bytes = std::min(saturating_add(record_.done_bytes, delta), record_.total_bytes);
  emit_if_due(lock);
}

void Reporter::file_done() {
  std::unique_lock lock(mutex_);
  ++record_.done_files;
  emit_if_due(lock);
}

Progress Reporter::current() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void Reporter::emit_if_due(std::unique_lock<std::mutex>& lock) {
  const auto now = now_();
  // A completed phase always shows, so the page never stays on an unfinished count.
  if (last_emission_ && now - *last_emission_ < kThrottleInterval && record_.done_files != record_.total_files) {
    return;
  }
  last_emission_ = now;
  const Progress copy = record_;
  lock.unlock();
  callback_(copy);
}

Reporter::Callback send_to(bridge::ProgressChannel channel) {
  // The channel is moved into the lambda, and each call sends a fresh JSON copy of the record.
  return [channel = std::move(channel)](const Progress& progress) {
    try {
      channel.send(progress.to_json());
    } catch (...) {
      // Dropped: progress is never worth failing the preparation for.
    }
  };
}

}  // namespace quillmor::install
