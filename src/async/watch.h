#pragma once
// A watched value: one sender replaces it, any number of receivers read it and wait for changes.
// Every set counts as a change, also one that stores the same value again.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "async/asio.h"
#include "async/parking.h"

namespace quillmor::async {

template <class T>
class Watch {
  struct State : Parking {
    explicit State(T initial) : value(std::move(initial)) {}
    T value;
    std::uint64_t version = 0;
  };

 public:
  class Receiver {
   public:
    // The current value; it counts as seen.
    T get() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }

    // Completes once the value has been set after the last one this receiver saw.
    Task<void> changed() {
      const std::uint64_t seen = seen_;
      co_await async_park(
          state_, [seen](State& state) { return state.version != seen; }, asio::use_awaitable);
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
    }

    // Waits until the value satisfies `accept` and answers it.
    template <class Predicate>
    Task<T> wait_for(Predicate accept) {
      for (;;) {
        T value = get();
        if (accept(value)) co_return value;
        co_await changed();
      }
    }

    // Like wait_for, for the losing side of a race decided many times a second: a cancelled
    // wait answers none instead of throwing, so losing costs no exception.
    template <class Predicate>
    Task<std::optional<T>> wait_for_quietly(Predicate accept) {
      for (;;) {
        T value = get();
        if (accept(value)) co_return value;
        const std::uint64_t seen = seen_;
        error_code ec;
        co_await async_park(
            state_, [seen](State& state) { return state.version != seen; },
            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::nullopt;
      }
    }

   private:
    friend class Watch;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
    }
    std::shared_ptr<State> state_;
    std::uint64_t seen_ = 0;
  };

  explicit Watch(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Replaces the value and wakes every waiting receiver.
  void set(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->wake_all();
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  Receiver subscribe() const { return Receiver(state_); }

 private:
  std::shared_ptr<State> state_;
};

// The installer's cancel and pause flags.
using WatchFlag = Watch<bool>;

}  // namespace quillmor::async
