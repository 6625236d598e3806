#include "async/parking.h"

#include <vector>

namespace quillmor::async {

Parking::~Parking() {
  // Nobody can wake these any more; let their coroutines end instead of leaking them.
  for (auto& entry : parked_)
    detail::complete_later(entry->executor, std::move(entry->handler), asio::error::operation_aborted);
}

void Parking::wake_all(error_code ec) {
  for (auto& entry : parked_) detail::complete_later(entry->executor, std::move(entry->handler), ec);
  parked_.clear();
}

bool Parking::wake_first(error_code ec) {
  if (parked_.empty()) return false;
  auto entry = std::move(parked_.front());
  parked_.pop_front();
  detail::complete_later(entry->executor, std::move(entry->handler), ec);
  return true;
}

void Parking::cancel(const std::weak_ptr<detail::Parked>& weak_entry) {
  std::lock_guard lock(mutex);
  auto entry = weak_entry.lock();
  if (!entry) return;
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    if (*it == entry) {
      parked_.erase(it);
      detail::complete_later(entry->executor, std::move(entry->handler), asio::error::operation_aborted);
      return;
    }
  }
}

}  // namespace quillmor::async
