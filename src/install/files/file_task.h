#pragma once
// Blocking file work of the installer, run on the pool for blocking calls with its outcome
// mapped to the page's codes in one way: an I/O error through the storage-error mapping, a
// pool task that cannot complete as "unexpected".

#include <optional>
#include <type_traits>
#include <utility>

#include "async/runtime.h"
#include "base/error/error.h"
#include "platform/storage_error.h"

namespace quillmor::install::files {

// `fn` returns platform::IoResult<T>; the task answers Result<T>.
template <class F>
async::Task<Result<typename std::invoke_result_t<F&>::value_type>> file_task(F fn) {
  using Outcome = std::invoke_result_t<F&>;
  // The pool hands back an optional: a task's result must be default-constructible.
  auto boxed = [fn = std::move(fn)]() mutable { return std::optional<Outcome>(fn()); };
  std::optional<Outcome> outcome;
  try {
    outcome = co_await async::blocking(std::move(boxed));
  } catch (...) {
    outcome.reset();
  }
  if (!outcome) co_return Error::unexpected();
  co_return platform::with_storage_error(std::move(*outcome));
}

}  // namespace quillmor::install::files
