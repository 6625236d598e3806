/*
 * Implements the first-come mutex over shared parking state. lock parks until the mutex is free
 * and nobody is queued, and try_lock claims it only under that same test. Releasing a guard hands
 * ownership to the first parked waiter, or clears the flag when none waits.
 */
#include "async/fifo_mutex.h"

namespace quillmor::async {

FifoMutex::FifoMutex() : state_(std::make_shared<State>()) {}

void FifoMutex::State::unlock() {
  std::lock_guard lock(mutex);
  // Ownership passes straight to the first waiter, so nobody can overtake the queue.
  if (!wake_first()) locked = false;
}

FifoMutex::Guard& FifoMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

FifoMutex::Guard::~Guard() { release(); }

void FifoMutex::Guard::release() {
  // Exchanging the pointer to null first makes a second release, from a moved-from or destroyed
  // guard, do nothing.
  if (state_) std::exchange(state_, nullptr)->unlock();
}

Task<FifoMutex::Guard> FifoMutex::lock() {
  co_await async_park(
      state_,
      [](State& state) {
        if (state.locked || state.has_parked()) return false;
        state.locked = true;
        return true;
      },
      asio::use_awaitable);
  co_return Guard(state_);
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked || state_->has_parked()) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

}  // namespace quillmor::async
