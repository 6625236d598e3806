#pragma once
// The yes/no answer that the sign-in sends back to the one connection whose code it took: yes
// when the code exchange succeeded. A sender dropped without answering counts as no answer.

#include <memory>
#include <optional>
#include <utility>

#include "async/asio.h"
#include "async/parking.h"

namespace quillmor::async {

class ReplySender;
class ReplyReceiver;
// A new connected sender and receiver.
std::pair<ReplySender, ReplyReceiver> reply_channel();

namespace detail {
struct ReplyState : async::Parking {
  bool done = false;
  std::optional<bool> answer;

  void finish(std::optional<bool> value) {
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    answer = value;
    wake_all();
  }
};
}  // namespace detail

class ReplySender {
 public:
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { drop(); }

  // Nothing happens when the receiver has already given up.
  void send(bool ok) && {
    if (state_) std::exchange(state_, nullptr)->finish(ok);
  }

 private:
  friend std::pair<ReplySender, ReplyReceiver> reply_channel();
  explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  void drop() {
    if (state_) std::exchange(state_, nullptr)->finish(std::nullopt);
  }
  std::shared_ptr<detail::ReplyState> state_;
};

class ReplyReceiver {
 public:
  // Completes once the sender answered or was dropped. Cancellable.
  async::Task<void> settled() {
    co_await async::async_park(
        state_, [](detail::ReplyState& state) { return state.done; }, async::asio::use_awaitable);
  }

  // The answer so far: none while there is none, or when the sender was dropped.
  std::optional<bool> answer() const {
    std::lock_guard lock(state_->mutex);
    return state_->answer;
  }

 private:
  friend std::pair<ReplySender, ReplyReceiver> reply_channel();
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState> state_;
};

inline std::pair<ReplySender, ReplyReceiver> reply_channel() {
  auto state = std::make_shared<detail::ReplyState>();
  return {ReplySender(state), ReplyReceiver(state)};
}

}  // namespace quillmor::async
