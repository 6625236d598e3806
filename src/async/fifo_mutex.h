#pragma once
// An asynchronous mutex granted in the order it was asked for. A task may hold it across awaits
// (a whole token refresh, say); waiting tasks suspend instead of blocking a thread.

#include <memory>
#include <optional>

#include "async/asio.h"
#include "async/parking.h"

namespace quillmor::async {

class FifoMutex {
  struct State;

 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class FifoMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release();
    std::shared_ptr<State> state_;
  };

  FifoMutex();
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  // Waits for the mutex; a cancelled wait leaves the queue.
  Task<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  struct State : Parking {
    bool locked = false;
    void unlock();
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillmor::async
