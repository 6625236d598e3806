#include "install/verify.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "async/parking.h"
#include "async/runtime.h"
#include "install/download.h"
#include "install/files/file_task.h"
#include "install/files/game_dir.h"
#include "install/files/game_folders.h"
#include "install/installer.h"
#include "install/target.h"
#include "install/transfer.h"

namespace quillmor::install {

namespace asio = boost::asio;
using Verified = std::optional<files::IndexEntry>;
using Outcome = platform::IoResult<Verified>;

namespace {

constexpr std::size_t kMaxInFlight = 8;
// How far the verifications may run ahead of the result being taken: a large file at the head
// does not hold the other seven back, and the finished results waiting stay few.
constexpr std::size_t kMaxAhead = 512;
// Waking the preparation's task costs more than verifying a small file, so finished results are
// handed over in groups of this many...
constexpr std::size_t kWakeGroup = 32;
// ...as long as the runner that holds them back goes on to a file this small, which it finishes
// in about a millisecond: results never wait long, and the cancel flag is still seen soon.
constexpr std::uint64_t kSmallFile = 1 << 20;
// The most files the index vouches for that one runner looks at as one item, in one folder.
constexpr std::size_t kGroupFiles = 64;

// What the verified index says of a target's file, where it records the target's own hash.
struct Vouched {
  std::uint64_t size;
  std::uint64_t mtime;
};

// Whether the verification will read more than a small file: no index entry vouches for it.
bool hashes_a_large_file(const Target& target, const std::optional<Vouched>& vouched) {
  return target.size > kSmallFile && !vouched;
}

// One piece of work for a runner: the targets at `indexes[begin, end)` of the plan, one target or
// the files of one folder that the verified index vouches for.
struct Item {
  std::size_t begin;
  std::size_t end;
};

// The order the verifications start in. First those that hash large files, largest first: the
// check no longer ends with one runner hashing the largest file (the game's runtime comes last)
// while the other seven wait, and a large file near the head hashes while the small ones behind
// it are looked at. Then the files that the index vouches for, folder by folder, a few dozen to
// an item: a look at each is all they need as a rule, and in target order the asset objects
// would send the runners from one of a few hundred folders to another at nearly every file, each
// opened again. Then the others in target order. Results are still taken in target order.
struct Plan {
  std::vector<std::size_t> indexes;
  std::vector<Item> items;
  std::size_t large = 0;    // the items of large files, at the front
  std::size_t grouped = 0;  // where the items that follow them, those of vouched files, end
};

Plan plan_for(const std::vector<Target>& targets, const std::vector<std::optional<Vouched>>& vouched) {
  Plan plan;
  plan.indexes.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (hashes_a_large_file(targets[i], vouched[i])) plan.indexes.push_back(i);
  }
  std::stable_sort(plan.indexes.begin(), plan.indexes.end(),
                   [&targets](std::size_t a, std::size_t b) { return targets[a].size > targets[b].size; });
  for (std::size_t at = 0; at < plan.indexes.size(); ++at) plan.items.push_back({at, at + 1});
  plan.large = plan.items.size();

  std::map<std::string_view, std::vector<std::size_t>> by_folder;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (vouched[i]) by_folder[files::split_parent(targets[i].path).first].push_back(i);
  }
  for (const auto& [folder, in_it] : by_folder) {
    for (std::size_t from = 0; from < in_it.size(); from += kGroupFiles) {
      const std::size_t begin = plan.indexes.size();
      const std::size_t to = std::min(in_it.size(), from + kGroupFiles);
      plan.indexes.insert(plan.indexes.end(), in_it.begin() + static_cast<std::ptrdiff_t>(from),
                          in_it.begin() + static_cast<std::ptrdiff_t>(to));
      plan.items.push_back({begin, plan.indexes.size()});
    }
  }
  plan.grouped = plan.items.size();

  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (vouched[i] || hashes_a_large_file(targets[i], vouched[i])) continue;
    plan.items.push_back({plan.indexes.size(), plan.indexes.size() + 1});
    plan.indexes.push_back(i);
  }
  return plan;
}

// The verification of one target, through the folder that holds it as it stands: where that
// folder is missing, or is not a real folder, the file counts as missing.
// The folder that holds the target's file as it stands: none where it is missing or not a real
// folder, when every file in it counts as missing.
platform::IoResult<files::GameFolders::Shared> holding_folder(files::GameFolders& folders, const Target& target) {
  auto folder = folders.existing(files::split_parent(target.path).first);
  if (!folder && not_a_real_folder(folder.error())) return files::GameFolders::Shared();
  return folder;
}

Outcome verify_in(const platform::IoResult<files::GameFolders::Shared>& folder, const Target& target,
                  const std::optional<files::IndexEntry>& previous, files::FileHasher& hasher) {
  if (!folder) return folder.error();
  if (!*folder) return Verified();
  return verify_local(**folder, files::split_parent(target.path).second, target.hash_kind, target.hash, target.size,
                      previous, hasher);
}

// Verifications on the pool for blocking calls, at most 8 in progress at once, whose results the
// preparation's task takes strictly in target order. Each runner on the pool takes the next
// verification itself and keeps its buffer and digests from file to file, and the task is woken
// only when the result it waits for is there: a check of thousands of small files costs a few
// hand-offs, not two per file. Runners see no index and no reporter; they read the targets and
// what the index vouched for, kept in the shared state, which outlives the check when it is
// abandoned, and leave their outcomes there.
class OrderedChecks {
  // A finished verification: none inside for one that threw.
  using Finished = std::optional<Outcome>;

  struct State : async::Parking {
    State(std::shared_ptr<files::GameFolders> below, std::vector<Target> all,
          std::vector<std::optional<Vouched>> vouches)
        : folders(std::move(below)),
          work(std::move(all)),
          vouched(std::move(vouches)),
          plan(plan_for(work, vouched)),
          results(work.size()) {}
    // All below under `mutex`, except `folders`, `work`, `vouched` and `plan`, which runners only
    // read (`work` and `vouched` at the indexes they took, and the task moves a target out of
    // `work` only once it has taken its result); `folders` keeps its own lock.
    std::shared_ptr<files::GameFolders> folders;
    std::vector<Target> work;
    std::vector<std::optional<Vouched>> vouched;
    Plan plan;
    std::vector<std::optional<Finished>> results;
    std::size_t next = 0;   // the next item to start, in `plan.items`
    std::size_t taken = 0;  // the next result to take, in target order
    std::size_t runners = 0;
    bool abandoned = false;

    std::size_t first_of(const Item& item) const { return plan.indexes[item.begin]; }

    // Past the large files and the vouched ones, the others start in target order, not too far
    // ahead of the taking.
    bool may_start() const {
      return !abandoned && next < plan.items.size() &&
             (next < plan.grouped || first_of(plan.items[next]) < taken + kMaxAhead);
    }

    // Whether the task, waiting for the result at `taken`, should be woken now. Holding back is
    // safe: whoever finishes a later verification asks again, and the last one to finish always
    // wakes, since nothing more can start then.
    bool worth_waking() const {
      std::size_t ready = 0;
      while (ready < kWakeGroup && taken + ready < results.size() && results[taken + ready]) ++ready;
      if (ready == 0) return false;
      return ready == kWakeGroup || !may_start() || work[first_of(plan.items[next])].size > kSmallFile;
    }
  };

 public:
  OrderedChecks(const async::Executor& executor, std::shared_ptr<files::GameFolders> folders,
                std::vector<Target> targets, std::vector<std::optional<Vouched>> vouched)
      : pool_(asio::use_service<async::BlockingPool>(asio::query(executor, asio::execution::context)).executor()),
        state_(std::make_shared<State>(std::move(folders), std::move(targets), std::move(vouched))) {
    std::lock_guard lock(state_->mutex);
    add_runners();
  }
  ~OrderedChecks() {
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
  }
  OrderedChecks(const OrderedChecks&) = delete;
  OrderedChecks& operator=(const OrderedChecks&) = delete;

  std::size_t size() const { return state_->work.size(); }
  // A target whose result has been taken: no runner looks at it any more.
  Target& taken_target(std::size_t index) { return state_->work[index]; }

  // The next result in target order; none when its verification could not complete.
  async::Task<Finished> take() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        auto& slot = state_->results[state_->taken];
        if (slot) {
          Finished finished = std::move(*slot);
          slot.reset();
          ++state_->taken;
          add_runners();
          co_return finished;
        }
      }
      co_await async::async_park(
          state_, [](State& state) { return state.results[state.taken].has_value(); }, asio::use_awaitable);
    }
  }

 private:
  // Expects the mutex held.
  void add_runners() {
    while (state_->runners < kMaxInFlight && state_->runners < state_->plan.items.size() - state_->next &&
           state_->may_start()) {
      ++state_->runners;
      asio::post(pool_, [state = state_] { run(*state); });
    }
  }

  // The verifications of one item; a group's targets share the one folder that holds them.
  static void verify_item(State& state, const Item& item, std::optional<files::FileHasher>& hasher,
                          std::vector<Finished>& finished) {
    finished.clear();
    std::optional<platform::IoResult<files::GameFolders::Shared>> folder;
    for (std::size_t at = item.begin; at < item.end; ++at) {
      try {
        if (!hasher) hasher.emplace();
        const Target& target = state.work[state.plan.indexes[at]];
        if (!folder) folder = holding_folder(*state.folders, target);
        std::optional<files::IndexEntry> previous;
        if (const auto& vouched = state.vouched[state.plan.indexes[at]]) {
          previous = files::IndexEntry{vouched->size, vouched->mtime, target.hash};
        }
        finished.push_back(verify_in(*folder, target, previous, *hasher));
      } catch (...) {
        finished.emplace_back();
      }
    }
  }

  static void run(State& state) {
    std::optional<files::FileHasher> hasher;
    std::vector<Finished> finished;
    for (;;) {
      Item item{};
      {
        std::lock_guard lock(state.mutex);
        if (!state.may_start()) {
          --state.runners;
          return;
        }
        item = state.plan.items[state.next++];
      }
      verify_item(state, item, hasher, finished);
      std::lock_guard lock(state.mutex);
      if (state.abandoned) continue;  // nobody takes them; the next look ends this runner
      for (std::size_t at = item.begin; at < item.end; ++at) {
        state.results[state.plan.indexes[at]] = std::move(finished[at - item.begin]);
      }
      if (state.worth_waking()) state.wake_all();
    }
  }

  asio::thread_pool::executor_type pool_;
  std::shared_ptr<State> state_;
};

// Makes the folders that hold the downloaded targets real folders before any is looked at, each
// opened once from the one above it: a folder that is a link is replaced by an empty one, so
// that a file elsewhere never passes for one in the game directory.
//
// The runtime's folders are only looked at: the runtime root stays as it is until a complete copy
// is swapped in, so a cancelled first install leaves nothing there. A runtime folder that is not
// a real folder makes every runtime file count as missing, and the swap replaces the root.
struct CheckedFolders {
  std::shared_ptr<files::GameFolders> folders;
  std::vector<std::string> made_real;  // the distinct parent folders of the downloaded targets
  std::vector<std::string> looked_at;  // those of the runtime's files

  // Whether the runtime's folders are real folders (or not there at all).
  platform::IoResult<bool> operator()() const {
    for (const std::string& folder : made_real) {
      if (auto real = folders->real(folder); !real) return std::move(real).error();
    }
    for (const std::string& folder : looked_at) {
      auto seen = folders->existing(folder);
      if (seen) continue;
      if (not_a_real_folder(seen.error())) return false;
      return std::move(seen).error();
    }
    return true;
  }
};

CheckedFolders folders_for(const std::vector<Target>& targets, std::shared_ptr<files::GameFolders> folders) {
  std::set<std::string_view> downloaded;
  std::set<std::string_view> runtime;
  for (const Target& target : targets) {
    const std::string_view parent = files::split_parent(target.path).first;
    if (parent.empty()) continue;
    (target.url ? downloaded : runtime).insert(parent);
  }
  return CheckedFolders{std::move(folders), std::vector<std::string>(downloaded.begin(), downloaded.end()),
                        std::vector<std::string>(runtime.begin(), runtime.end())};
}

std::optional<Vouched> vouched_for(const Target& target, const files::VerifiedIndex& index) {
  if (!target.use_index) return std::nullopt;
  auto found = index.files.find(target.path);
  if (found == index.files.end() || found->second.hash != target.hash) return std::nullopt;
  return Vouched{found->second.size, found->second.mtime};
}

}  // namespace

bool not_a_real_folder(const platform::IoError& error) {
  const std::error_code code = error.code();
  return code == std::errc::not_a_directory || code == std::errc::too_many_symbolic_link_levels;
}

Outcome verify_local(const platform::Folder& folder, std::string_view name, files::HashKind kind,
                     const std::string& hash, std::uint64_t size, const std::optional<files::IndexEntry>& previous) {
  files::FileHasher hasher;
  return verify_local(folder, name, kind, hash, size, previous, hasher);
}

Outcome verify_local(const platform::Folder& folder, std::string_view name, files::HashKind kind,
                     const std::string& hash, std::uint64_t size, const std::optional<files::IndexEntry>& previous,
                     files::FileHasher& hasher) {
  auto found = files::stat(folder, name);
  if (!found) return std::move(found).error();
  if (!*found || (*found)->size != size) return Verified();
  const files::FileStat file = **found;
  if (previous && previous->size == file.size && previous->mtime == file.mtime && previous->hash == hash) {
    return Verified(files::IndexEntry{file.size, file.mtime, hash});
  }
  auto digest = hasher.hash(folder, name, kind);
  if (!digest) {
    // A link put in the file's place since the look is not the file.
    if (digest.error().code() == std::errc::too_many_symbolic_link_levels) return Verified();
    return std::move(digest).error();
  }
  if (*digest != hash) return Verified();
  return Verified(files::IndexEntry{file.size, file.mtime, hash});
}

async::Task<Result<std::vector<Target>>> Installer::check(std::vector<Target> targets, files::VerifiedIndex& index,
                                                          install::Transfer& transfer) const {
  if (targets.empty()) co_return std::vector<Target>();
  CheckedFolders folders = folders_for(targets, transfer.folders);
  auto runtime_folders_real = co_await files::file_task(std::move(folders));
  if (!runtime_folders_real) co_return std::move(runtime_folders_real).error();

  std::vector<std::optional<Vouched>> vouched;
  vouched.reserve(targets.size());
  for (const auto& target : targets) vouched.push_back(vouched_for(target, index));
  OrderedChecks checks(co_await asio::this_coro::executor, transfer.folders, std::move(targets), std::move(vouched));

  // Room for all of them, so that a cold install, which needs every one, does not copy the list
  // as it grows; what is reserved and not used is never touched.
  std::vector<Target> needed;
  needed.reserve(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    auto outcome = co_await checks.take();
    if (transfer.cancel.get()) co_return install::cancelled();
    if (!outcome) co_return Error::unexpected();
    if (!outcome->ok()) co_return platform::storage_error(outcome->error());

    Target& target = checks.taken_target(i);
    auto& entry = outcome->value();
    if (entry && (target.url || *runtime_folders_real)) {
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
