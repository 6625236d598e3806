#pragma once
// The asynchronous runtime: worker threads that run the command tasks, and beside them a pool for
// blocking calls (hashing, directory walks, archives, the credential store, probes).

#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include "async/asio.h"

namespace quillmor::async {

// The pool for blocking calls, reachable from any executor of the runtime's context.
class BlockingPool : public asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline asio::execution_context::id id;

  explicit BlockingPool(asio::execution_context& owner, unsigned threads = 8);
  ~BlockingPool() override;

  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  void shutdown() override;
  asio::thread_pool pool_;
};

class Runtime {
 public:
  struct Options {
    // A preparation's downloads all run on its one strand, and the download client's transfers
    // on another, so two workers carry the heaviest command; each worker more only adds hand-offs
    // between idle threads (a cold install spent a quarter more CPU on four).
    unsigned workers = 2;
    unsigned blocking_threads = 8;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  Executor executor() { return context_.get_executor(); }
  // A fresh strand: a task spawned on it runs everything it awaits concurrently on one strand,
  // so the pieces of one task never run in parallel with each other.
  Executor task_executor() { return asio::make_strand(context_); }

  // Stops the workers and joins them; the destructor does it too.
  void stop();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Runs `fn` on the pool for blocking calls and resumes the caller on its own executor. An
// exception thrown by `fn` is rethrown to the caller. Cancelling the caller does not cut the
// wait short: `fn` runs to its end.
template <class F>
Task<std::invoke_result_t<F&>> blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  auto executor = co_await asio::this_coro::executor;
  auto& pool = asio::use_service<BlockingPool>(asio::query(executor, asio::execution::context));
  auto call = [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); };
  // A blocking call cannot be interrupted, so a cancelled caller waits for it to end. No slot is
  // connected either: Boost 1.81 delivers a cancellation to a task on another executor through
  // a signal that the task's completion may already have freed.
  co_return co_await asio::co_spawn(pool.executor(), std::move(call),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// Sleeps on the caller's executor; cancellable.
Task<void> sleep(std::chrono::steady_clock::duration duration);

// Starts `task` on `executor` without waiting for it. `done` (optional) runs on that executor
// with the exception that ended the task, or null.
void spawn(Executor executor, Task<void> task, std::function<void(std::exception_ptr)> done = {});

}  // namespace quillmor::async
