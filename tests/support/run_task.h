#pragma once
// Runs a coroutine on a strand of a runtime and hands back its value (or rethrows what it threw).
// Works for results that have no default value, such as Result<T>.

#include <chrono>
#include <cstdlib>
#include <future>
#include <string_view>
#include <type_traits>

#include <gtest/gtest.h>

#include "async/runtime.h"

namespace quillmor::testing {

namespace detail {
// The promise lives in the coroutine's frame: if the runtime goes before the task ends, the
// frame goes with it and the future reports a broken promise rather than waiting for ever.
template <class T>
async::Task<void> fulfil(async::Task<T> task, std::promise<T> result) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.set_value();
    } else {
      result.set_value(co_await std::move(task));
    }
  } catch (...) {
    result.set_exception(std::current_exception());
  }
}
}  // namespace detail

// Starts the task on `executor` (a strand, for work that must share one with other tasks);
// its value (or what it threw) arrives through the future. A signal connected to `stop` cancels
// it the way a caller abandoning the task does.
template <class T>
std::future<T> start(async::Executor executor, async::Task<T> task,
                     async::asio::cancellation_slot stop = async::asio::cancellation_slot()) {
  std::promise<T> result;
  auto future = result.get_future();
  async::asio::co_spawn(std::move(executor), detail::fulfil(std::move(task), std::move(result)),
                        async::asio::bind_cancellation_slot(stop, async::asio::detached));
  return future;
}

// Starts the task on a fresh strand, as a command runs.
template <class T>
std::future<T> start(async::Runtime& runtime, async::Task<T> task) {
  return start(runtime.task_executor(), std::move(task));
}

// Runs the task to its end.
template <class T>
T run(async::Runtime& runtime, async::Task<T> task) {
  return start(runtime, std::move(task)).get();
}

// The value of a started task, waited for at most `limit`. A task still running then refers to
// the test's frame, so the test process ends there rather than hang or fail later in a stranger
// way; `what` names the task in the failure.
template <class T>
T finish(std::future<T>& future, std::chrono::seconds limit, std::string_view what) {
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not end";
    std::abort();
  }
  return future.get();
}

}  // namespace quillmor::testing
