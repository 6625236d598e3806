#include "install/verify.h"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "async/runtime.h"
#include "install/download/download.h"
#include "install/download/transfer.h"
#include "install/files/game_dir.h"
#include "install/installer.h"
#include "install/target.h"

namespace quillmor::install {

namespace asio = boost::asio;
using Verified = std::optional<files::IndexEntry>;
using Outcome = files::IoResult<Verified>;

namespace {

constexpr std::size_t kMaxInFlight = 8;

struct Verification {
  std::filesystem::path path;
  files::HashKind kind;
  std::string hash;
  std::uint64_t size;
  std::optional<files::IndexEntry> previous;

  Outcome operator()() const { return verify_local(path, kind, hash, size, previous); }
};

// Verifications running on the pool for blocking calls while their results are taken in order.
// Each one runs to its end even when nobody waits for it any more; it owns what it reads and
// leaves its result in the shared state.
class Window {
  struct State {
    explicit State(const async::Executor& executor) : wake(executor) {}
    asio::steady_timer wake;
    // None while running; an empty optional inside for a pool task that could not complete.
    std::deque<std::optional<std::optional<Outcome>>> results;
    std::size_t first = 0;  // index of results.front()
  };

 public:
  explicit Window(const async::Executor& executor) : executor_(executor), state_(std::make_shared<State>(executor)) {}

  void start(Verification verification) {
    state_->results.emplace_back();
    const std::size_t index = state_->first + state_->results.size() - 1;
    asio::co_spawn(executor_, run(state_, index, std::move(verification)), asio::detached);
  }

  std::size_t in_flight() const { return state_->results.size(); }

  // The oldest verification's outcome; none when its pool task could not complete.
  async::Task<std::optional<Outcome>> take_oldest() {
    while (!state_->results.front().has_value()) {
      state_->wake.expires_at(asio::steady_timer::time_point::max());
      async::error_code ignored;
      co_await state_->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::optional<Outcome> outcome = std::move(*state_->results.front());
    state_->results.pop_front();
    ++state_->first;
    co_return outcome;
  }

 private:
  static async::Task<void> run(std::shared_ptr<State> state, std::size_t index, Verification verification) {
    std::optional<Outcome> outcome;
    try {
      auto boxed = [verification = std::move(verification)] { return std::optional<Outcome>(verification()); };
      outcome = co_await async::blocking(std::move(boxed));
    } catch (...) {
      outcome.reset();
    }
    if (index < state->first) co_return;  // abandoned
    state->results[index - state->first] = std::move(outcome);
    state->wake.cancel();
  }

  async::Executor executor_;
  std::shared_ptr<State> state_;
};

Verification verification_of(const Target& target, const std::filesystem::path& game_dir,
                             const files::VerifiedIndex& index) {
  Verification out{files::resolve(game_dir, target.path), target.hash_kind, target.hash, target.size, std::nullopt};
  if (target.use_index) {
    if (auto found = index.files.find(target.path); found != index.files.end()) out.previous = found->second;
  }
  return out;
}

}  // namespace

Outcome verify_local(const std::filesystem::path& path, files::HashKind kind, const std::string& hash,
                     std::uint64_t size, const std::optional<files::IndexEntry>& previous) {
  auto found = files::stat(path);
  if (!found) return std::move(found).error();
  if (!*found || (*found)->size != size) return Verified();
  const files::FileStat file = **found;
  if (previous && previous->size == file.size && previous->mtime == file.mtime && previous->hash == hash) {
    return Verified(files::IndexEntry{file.size, file.mtime, hash});
  }
  auto digest = files::hash_file(path, kind);
  if (!digest) return std::move(digest).error();
  if (*digest != hash) return Verified();
  return Verified(files::IndexEntry{file.size, file.mtime, hash});
}

async::Task<Result<std::vector<Target>>> Installer::check(std::vector<Target> targets, files::VerifiedIndex& index,
                                                          download::Transfer& transfer) const {
  Window window(co_await asio::this_coro::executor);
  std::vector<Target> needed;
  std::size_t next = 0;
  for (std::size_t taken = 0; taken < targets.size(); ++taken) {
    while (window.in_flight() < kMaxInFlight && next < targets.size()) {
      window.start(verification_of(targets[next], game_dir, index));
      ++next;
    }
    auto outcome = co_await window.take_oldest();
    if (transfer.cancel.get()) co_return download::cancelled();
    if (!outcome) co_return Error::unexpected();
    if (!outcome->ok()) co_return files::storage_error(outcome->error());

    Target& target = targets[taken];
    if (auto& entry = outcome->value()) {
      index.files.insert_or_assign(target.path, std::move(*entry));
    } else {
      index.files.erase(target.path);
      needed.push_back(std::move(target));
    }
    transfer.reporter.file_done();
  }
  co_return needed;
}

}  // namespace quillmor::install
