#pragma once
// Wakes every task that is waiting at the moment of the notification; it stores nothing for
// tasks that start waiting later.

#include <memory>

#include "async/asio.h"
#include "async/parking.h"

namespace quillmor::async {

class Notifier {
 public:
  Notifier() : state_(std::make_shared<Parking>()) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify_waiters() {
    std::lock_guard lock(state_->mutex);
    state_->wake_all();
  }

  Task<void> notified() {
    co_await async_park(
        state_, [](Parking&) { return false; }, asio::use_awaitable);
  }

 private:
  std::shared_ptr<Parking> state_;
};

}  // namespace quillmor::async
