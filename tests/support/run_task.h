#pragma once
// Runs a coroutine to its end on a fresh strand of a runtime and hands back its value (or
// rethrows what it threw). Works for results that have no default value, such as Result<T>.

#include <future>
#include <type_traits>

#include "async/runtime.h"

namespace quillmor::test {

namespace detail {
template <class T>
async::Task<void> fulfil(async::Task<T> task, std::promise<T>& result) {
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

template <class T>
T run(async::Runtime& runtime, async::Task<T> task) {
  std::promise<T> result;
  auto future = result.get_future();
  async::asio::co_spawn(runtime.task_executor(), detail::fulfil(std::move(task), result), async::asio::detached);
  return future.get();
}

}  // namespace quillmor::test
