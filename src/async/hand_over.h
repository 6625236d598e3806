#pragma once
// The channel from the listener's connection tasks to the waiting sign-in: room for one message,
// any number of senders, one receiver. When the receiver goes, the channel closes: a message
// still in it is dropped, every sender waiting for room wakes up and learns it was not taken,
// and later sends fail at once.

#include <memory>
#include <optional>
#include <utility>

#include "async/asio.h"
#include "async/parking.h"

namespace quillmor::async {

template <class T>
class HandOver {
  struct State : async::Parking {
    std::optional<T> slot;
    bool closed = false;
  };

 public:
  class Sender {
   public:
    // Waits for room and puts the message in; false (the message dropped) when the channel
    // is or becomes closed first.
    async::Task<bool> send(T message) {
      enum class Outcome { Waiting, Sent, Closed };
      for (;;) {
        Outcome outcome = Outcome::Waiting;
        co_await async::async_park(
            state_,
            [&outcome, &message](State& state) {
              if (state.closed) {
                outcome = Outcome::Closed;
                return true;
              }
              if (state.slot) return false;
              state.slot.emplace(std::move(message));
              state.wake_all();
              outcome = Outcome::Sent;
              return true;
            },
            async::asio::use_awaitable);
        if (outcome != Outcome::Waiting) co_return outcome == Outcome::Sent;
      }
    }

   private:
    friend class HandOver;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  HandOver() : state_(std::make_shared<State>()) {}
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
  ~HandOver() { close(); }

  Sender sender() const { return Sender(state_); }

  // Completes once a message is waiting (at once when one is). It takes nothing, so a wait
  // that loses a race loses no message; take it with try_take.
  async::Task<void> ready() {
    co_await async::async_park(
        state_, [](State& state) { return state.slot.has_value(); }, async::asio::use_awaitable);
  }

  std::optional<T> try_take() {
    std::lock_guard lock(state_->mutex);
    std::optional<T> message = std::exchange(state_->slot, std::nullopt);
    if (message) state_->wake_all();
    return message;
  }

  void close() {
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      dropped = std::exchange(state_->slot, std::nullopt);
      state_->wake_all();
    }
    // Destroyed outside the lock: dropping a message may wake whoever waits on it.
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillmor::async
