#pragma once
// Operations parked behind a mutex until another thread wakes them: the machinery of the
// runtime's locks, flags and notifiers, and of any state that other layers wait on the same way
// (a transfer's arriving pieces, a set of checks finishing out of order).
//
// A primitive derives its state from `Parking` and keeps it in a shared_ptr. `async_park` parks
// the caller unless a test under the mutex lets it go on at once; whoever changes the state wakes
// the parked operations under the same mutex. A woken or parked operation always completes on its
// own executor, never inline in the waker. A cancellation of any type (for example the losing
// side of `a || b`) removes the parked operation and completes it with `operation_aborted`, and so
// does the state's destruction. A cancellation that arrives once the operation was woken finds
// nothing to remove: the operation completes without error, so a waiter that must not go on after
// one checks its cancellation state itself.

#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "async/asio.h"

namespace quillmor::async {
namespace detail {

using WakeSignature = void(error_code);

// A parked completion handler with its type erased. (Boost 1.81's any_completion_handler wraps
// itself again on every move and recurses without end.)
class WakeHandler {
 public:
  WakeHandler() = default;
  template <class Handler>
  explicit WakeHandler(Handler handler) : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

  void operator()(error_code ec) {
    auto impl = std::move(impl_);
    impl->invoke(ec);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void invoke(error_code ec) = 0;
  };
  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : handler(std::move(h)) {}
    void invoke(error_code ec) override { std::move(handler)(ec); }
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

// Completes a handler on its associated executor, never inline. It is deferred: woken from a
// worker of the runtime (a body piece arriving, a lock let go), the handler runs on that same
// worker once the waker's own handler has returned, instead of waking another thread for it.
template <class Handler>
void complete_later(const asio::any_io_executor& executor, Handler handler, error_code ec) {
  asio::defer(executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
}

struct Parked {
  WakeHandler handler;
  asio::any_io_executor executor;  // where the handler completes
};

}  // namespace detail

// The shared state of one primitive. Primitives derive from it and keep it in a shared_ptr, so a
// late cancellation finds it even after the primitive has gone. The parked operations still
// waiting when it is destroyed complete with `operation_aborted`.
class Parking : public std::enable_shared_from_this<Parking> {
 public:
  Parking() = default;
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;
  virtual ~Parking();

  std::mutex mutex;

  // The calls below expect `mutex` to be held.
  bool has_parked() const { return !parked_.empty(); }
  void park(std::shared_ptr<detail::Parked> entry) { parked_.push_back(std::move(entry)); }
  void wake_all(error_code ec = {});
  bool wake_first(error_code ec = {});

  // Takes the mutex itself.
  void cancel(const std::weak_ptr<detail::Parked>& entry);

 private:
  std::list<std::shared_ptr<detail::Parked>> parked_;
};

// Parks the caller on `state` unless `ready(state)` (evaluated under the mutex) says it may go on
// at once. `ready` may claim what it tests, as a lock does. Completes with no error when woken
// (or at once), with `operation_aborted` when cancelled or when the state was destroyed; the
// error goes to the token, so a coroutine awaiting with `use_awaitable` sees it as an exception.
template <class State, class Ready, class Token>
auto async_park(std::shared_ptr<State> state, Ready ready, Token&& token) {
  return asio::async_initiate<Token, detail::WakeSignature>(
      [](auto handler, std::shared_ptr<State> parking, Ready try_now) {
        asio::any_io_executor executor = asio::get_associated_executor(handler, asio::system_executor());
        std::unique_lock lock(parking->mutex);
        if (try_now(*parking)) {
          lock.unlock();
          detail::complete_later(executor, std::move(handler), error_code{});
          return;
        }
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto entry = std::make_shared<detail::Parked>();
        entry->handler = detail::WakeHandler(std::move(handler));
        entry->executor = std::move(executor);
        parking->park(entry);
        if (slot.is_connected()) {
          slot.assign([weak_state = std::weak_ptr<Parking>(parking),
                       weak_entry = std::weak_ptr<detail::Parked>(entry)](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto owner = weak_state.lock()) owner->cancel(weak_entry);
          });
        }
      },
      token, std::move(state), std::move(ready));
}

}  // namespace quillmor::async
