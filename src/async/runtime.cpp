#include "async/runtime.h"

#include "base/log/log.h"

namespace quillmor::async {

BlockingPool::BlockingPool(asio::execution_context& owner, unsigned threads)
    : asio::execution_context::service(owner), pool_(threads) {}

BlockingPool::~BlockingPool() { pool_.join(); }

void BlockingPool::shutdown() {
  pool_.stop();
  pool_.join();
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : context_(static_cast<int>(options.workers)), work_(context_.get_executor()) {
  asio::make_service<BlockingPool>(context_, options.blocking_threads);
  threads_.reserve(options.workers);
  for (unsigned i = 0; i < options.workers; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

void spawn(Executor executor, Task<void> task, std::function<void(std::exception_ptr)> done) {
  asio::co_spawn(executor, std::move(task), [done = std::move(done)](std::exception_ptr error) {
    if (done) {
      done(error);
    } else if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        log::line(log::concat("task failed: ", e.what()));
      } catch (...) {
        log::line("task failed");
      }
    }
  });
}

}  // namespace quillmor::async
