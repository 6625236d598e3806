#pragma once
// A one-shot signal without a value: the receiver completes once the sender fires, or once the
// sender is dropped without firing. Used where one task must be able to abandon another's wait
// (a newer sign-in dropping the older one's sender cancels it just like an explicit cancel).

#include <memory>
#include <utility>

#include "async/asio.h"
#include "async/parking.h"

namespace quillmor::async {

namespace detail {
struct OneShotState : Parking {
  bool done = false;

  void finish() {
    std::lock_guard lock(mutex);
    done = true;
    wake_all();
  }
};
}  // namespace detail

class OneShotSender;
class OneShotReceiver;
// A new connected sender and receiver.
std::pair<OneShotSender, OneShotReceiver> one_shot();

class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  // Dropping the sender completes the receiver as firing it would.
  ~OneShotSender() { release(); }

  // Completes the receiver; a receiver that no longer exists is ignored.
  void fire() && { release(); }

 private:
  friend std::pair<OneShotSender, OneShotReceiver> one_shot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState> state) : state_(std::move(state)) {}
  void release() {
    if (state_) std::exchange(state_, nullptr)->finish();
  }
  std::shared_ptr<detail::OneShotState> state_;
};

class OneShotReceiver {
 public:
  // Completes once the sender has fired or been dropped (at once when that already happened).
  // Cancellable: a cancelled wait leaves nothing behind.
  Task<void> wait() {
    co_await async_park(
        state_, [](detail::OneShotState& state) { return state.done; }, asio::use_awaitable);
  }

  // Whether the sender has fired or been dropped.
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

 private:
  friend std::pair<OneShotSender, OneShotReceiver> one_shot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::OneShotState> state_;
};

inline std::pair<OneShotSender, OneShotReceiver> one_shot() {
  auto state = std::make_shared<detail::OneShotState>();
  return {OneShotSender(state), OneShotReceiver(state)};
}

}  // namespace quillmor::async
