#pragma once
// Runs a coroutine on a fresh strand of a runtime and hands back its value (or rethrows what it
// threw). Works for results that have no default value, such as Result<T>.

#include <future>
#include <type_traits>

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

// Starts the task; its value (or what it threw) arrives through the future.
template <class T>
std::future<T> start(async::Runtime& runtime, async::Task<T> task) {
  std::promise<T> result;
  auto future = result.get_future();
  async::asio::co_spawn(runtime.task_executor(), detail::fulfil(std::move(task), std::move(result)),
                        async::asio::detached);
  return future;
}

// Runs the task to its end.
template <class T>
T run(async::Runtime& runtime, async::Task<T> task) {
  return start(runtime, std::move(task)).get();
}

}  // namespace quillmor::testing
