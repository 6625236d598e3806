#include "install/download_all.h"

#include <deque>
#include <exception>
#include <list>
#include <optional>
#include <vector>

#include "install/download.h"
#include "install/files/game_dir.h"
#include "install/installer.h"

namespace quillmor::install {

namespace asio = boost::asio;
using Downloaded = std::pair<std::string, files::IndexEntry>;

namespace {

constexpr std::size_t kMaxInFlight = 8;

// The downloads of one batch, running as operations of the calling task on its executor. The
// batch owns them: before it returns, every one it started has ended, so none outlives the
// transfer and the index it borrows.
class Batch {
 public:
  explicit Batch(const async::Executor& executor) : executor_(executor), wake_(executor) {}

  std::size_t running() const { return running_; }
  // Nothing running and no result left to take.
  bool idle() const { return running_ == 0 && finished_.empty(); }

  void start(install::Transfer& transfer, Target target) {
    auto& signal = signals_.emplace_back();
    ++running_;
    asio::co_spawn(executor_, run(*this, transfer, std::move(target)),
                   asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr failure) {
                     // A download that threw (it was abandoned, or something unforeseen) counts
                     // as failed; after an abandonment nobody looks at it any more.
                     if (failure) finish(Result<Downloaded>(Error::unexpected()));
                     --running_;
                     wake_.cancel();
                   }));
  }

  // The next download to finish, in finishing order.
  async::Task<Result<Downloaded>> next_finished() {
    while (finished_.empty()) co_await sleep_until_woken();
    Result<Downloaded> first = std::move(finished_.front());
    finished_.pop_front();
    co_return first;
  }

  // Abandons every download still running and waits until each has unwound.
  async::Task<void> abandon_all() {
    for (auto& signal : signals_) signal.emit(asio::cancellation_type::terminal);
    while (running_ > 0) co_await sleep_until_woken();
  }

 private:
  static async::Task<void> run(Batch& batch, install::Transfer& transfer, Target target) {
    batch.finish(co_await download_one(transfer, std::move(target)));
  }

  void finish(Result<Downloaded> result) { finished_.push_back(std::move(result)); }

  async::Task<void> sleep_until_woken() {
    wake_.expires_at(asio::steady_timer::time_point::max());
    async::error_code ignored;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  async::Executor executor_;
  asio::steady_timer wake_;
  // One per started download, kept until the batch ends: a signal must outlive its operation.
  std::list<asio::cancellation_signal> signals_;
  std::deque<Result<Downloaded>> finished_;
  std::size_t running_ = 0;
};

}  // namespace

async::Task<Result<Downloaded>> download_one(install::Transfer& transfer, Target target) {
  if (!target.url) co_return Error::unexpected();
  install::ExpectedHash hash{target.hash_kind, target.hash};
  auto placed = co_await install::download_and_look(transfer, *target.url, target.path, std::move(hash), target.size);
  if (!placed.ok()) co_return std::move(placed).error();
  files::IndexEntry entry{placed->size, placed->mtime, std::move(target.hash)};
  co_return Downloaded{std::move(target.path), std::move(entry)};
}

async::Task<Result<void>> Installer::download_all(install::Transfer& transfer, std::vector<Target> targets,
                                                  files::VerifiedIndex& index) {
  Batch batch(co_await asio::this_coro::executor);
  std::size_t next = 0;
  std::optional<Error> failure;
  std::exception_ptr thrown;
  try {
    for (;;) {
      while (batch.running() < kMaxInFlight && next < targets.size()) batch.start(transfer, std::move(targets[next++]));
      if (batch.idle()) break;
      auto finished = co_await batch.next_finished();
      if (!finished.ok()) {
        failure = std::move(finished).error();
        break;
      }
      index.files.insert_or_assign(std::move(finished->first), std::move(finished->second));
      transfer.reporter.file_done();
    }
  } catch (...) {
    // This task itself was cancelled: its downloads must still end before it does.
    thrown = std::current_exception();
  }

  if (batch.running() > 0) {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await batch.abandon_all();
    co_await asio::this_coro::throw_if_cancelled(true);
  }
  if (thrown) std::rethrow_exception(thrown);
  if (failure) co_return std::move(*failure);
  co_return Result<void>();
}

}  // namespace quillmor::install
