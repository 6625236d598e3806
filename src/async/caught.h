#pragma once
// A task's outcome with its exception kept as a value.
//
// A race `co_await (a || b)` ends only when one side completes without an exception; a side that
// throws is taken as "not this one" and the race waits on for the others. A side that may fail
// (a body read, a blocking unpack) against sides that may never end (a flag, a progress relay) is
// therefore raced as caught(side): its exception ends the race too, and `value()` throws it where
// the race is decided.

#include <exception>
#include <optional>
#include <utility>

#include "async/asio.h"

namespace quillmor::async {

template <class T>
class Caught {
 public:
  // Races need default-constructible results.
  Caught() = default;
  explicit Caught(T value) : value_(std::move(value)) {}
  explicit Caught(std::exception_ptr failure) : failure_(std::move(failure)) {}

  // The task's value; its exception is thrown again here.
  T value() && {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  std::exception_ptr failure_;
};

template <class T>
Task<Caught<T>> caught(Task<T> task) {
  std::exception_ptr failure;
  try {
    co_return Caught<T>(co_await std::move(task));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return Caught<T>(std::move(failure));
}

}  // namespace quillmor::async
