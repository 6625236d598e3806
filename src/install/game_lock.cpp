#include "install/game_lock.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "async/runtime.h"
#include "base/error/codes.h"
#include "install/download.h"
#include "platform/directory.h"
#include "platform/storage_error.h"

namespace quillmor::install {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Between two tries while another process replaces an entry of the folder.
constexpr std::chrono::milliseconds kRetryWait{50};

// One try on the pool; the pool hands back an optional, as a task's result must have a default.
struct TryLock {
  std::filesystem::path game_dir;
  std::optional<Result<std::optional<platform::FileLock>>> operator()() const { return try_lock_game_dir(game_dir); }
};

}  // namespace

std::filesystem::path game_lock_file(const std::filesystem::path& game_dir) {
  std::filesystem::path file = game_dir;
  file += ".lock";
  return file;
}

Result<std::optional<platform::FileLock>> try_lock_game_dir(const std::filesystem::path& game_dir) {
  const std::filesystem::path file = game_lock_file(game_dir);
  if (file.has_parent_path()) {
    if (auto error = platform::make_directories(file.parent_path())) {
      return platform::storage_error(platform::IoError::from(error));
    }
  }
  auto taken = platform::FileLock::try_lock_replacing(file);
  if (!taken) {
    if (taken.error().code() == std::errc::resource_unavailable_try_again) return std::optional<platform::FileLock>();
    return platform::storage_error(taken.error());
  }
  if (!taken->has_value()) return Error(error::codes::kGameBusy);
  return std::move(taken).value();
}

async::Task<Result<platform::FileLock>> lock_game_dir(std::filesystem::path game_dir,
                                                      async::WatchFlag::Receiver cancel) {
  const auto is_set = [](bool value) { return value; };
  for (;;) {
    TryLock attempt{game_dir};
    std::optional<Result<std::optional<platform::FileLock>>> tried;
    try {
      tried = co_await async::blocking(std::move(attempt));
    } catch (...) {
      tried.reset();
    }
    if (!tried) co_return Error::unexpected();
    if (!*tried) co_return std::move(*tried).error();
    if (**tried) co_return std::move(***tried);
    if (cancel.get()) co_return cancelled();
    auto waited = co_await (async::sleep(kRetryWait) || cancel.wait_for_quietly(is_set));
    if (waited.index() == 1) co_return cancelled();
  }
}

}  // namespace quillmor::install
