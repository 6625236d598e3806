// One preparation around the pipeline: the install lock, a fresh temporary folder, the verified
// index loaded before and saved after the run whatever its outcome, the progress reporter and
// the download context.

#include <exception>
#include <utility>

#include "async/runtime.h"
#include "base/error/codes.h"
#include "install/download.h"
#include "install/files/file_task.h"
#include "install/files/game_dir.h"
#include "install/files/verified_index.h"
#include "install/installer.h"
#include "install/progress.h"
#include "install/transfer.h"
#include "release/schema.h"
#include "release/url_policy.h"

namespace quillmor::install {

namespace {

struct FreshStart {
  std::filesystem::path game_dir;
  std::filesystem::path temp_dir;
  // The full check starts from an empty index whatever the file holds, and reading a file
  // that cannot fail to load changes nothing, so it is not read at all.
  bool read_index;

  // The temporary folder emptied and made again, then the index as it is on disk. The folders
  // above the temporary one are made real folders first, so that its removal cannot reach
  // through a link out of the game directory.
  platform::IoResult<files::VerifiedIndex> operator()() const {
    if (auto real = files::ensure_parent_dirs(game_dir, temp_dir); !real) return std::move(real).error();
    (void)files::remove_entry(temp_dir);
    if (auto made = files::ensure_folder(game_dir, temp_dir); !made) return std::move(made).error();
    if (!read_index) return files::VerifiedIndex{};
    return files::VerifiedIndex::load(game_dir);
  }
};

struct SaveIndex {
  files::VerifiedIndex index;
  std::filesystem::path game_dir;
  std::optional<Result<void>> operator()() const { return files::VerifiedIndex::save(index, game_dir); }
};

// The folders above the temporary one are looked at again: a link put there during the run must
// not take the removal outside the game directory.
struct RemoveTemp {
  std::filesystem::path game_dir;
  std::filesystem::path temp_dir;
  bool operator()() const {
    if (files::ensure_parent_dirs(game_dir, temp_dir)) (void)files::remove_entry(temp_dir);
    return true;
  }
};

}  // namespace

std::filesystem::path Installer::temp_dir() const { return game_dir / ".quillmor" / "tmp"; }

async::Task<Result<void>> Installer::prepare(const release::schema::ReleaseManifest& manifest,
                                             const release::schema::UrlPolicy& policy,
                                             const release::schema::Platform& platform, bool full_check,
                                             Reporter::Callback progress) {
  auto held = lock.try_acquire();
  if (!held) co_return Error(error::codes::kInstallInProgress);
  if (cancel.get()) co_return install::cancelled();
  const release::schema::Runtime* runtime = manifest.runtime_for(platform);
  if (runtime == nullptr) co_return Error(error::codes::kPlatformUnsupported);

  const std::filesystem::path temp = temp_dir();
  FreshStart fresh{game_dir, temp, !full_check};
  auto loaded = co_await files::file_task(std::move(fresh));
  if (!loaded) co_return std::move(loaded).error();
  files::VerifiedIndex index = std::move(loaded).value();
  if (full_check || index.release_id != manifest.release_id) index = files::VerifiedIndex{manifest.release_id, {}};

  Reporter reporter(std::move(progress));
  install::Transfer transfer{client,  game_dir, temp,      cancel.subscribe(), pause.subscribe(),
                             limiter, reporter, retry_wait};
  // The index is saved and the temporary folder removed whatever the run did, even when it
  // threw; the exception then goes on to the caller.
  Result<void> ran;
  std::exception_ptr thrown;
  try {
    ran = co_await run(manifest, platform, *runtime, policy, index, transfer);
  } catch (...) {
    thrown = std::current_exception();
  }

  SaveIndex save{std::move(index), game_dir};
  std::optional<Result<void>> saved;
  try {
    saved = co_await async::blocking(std::move(save));
  } catch (...) {
    saved.reset();
  }
  RemoveTemp remove{game_dir, temp};
  try {
    co_await async::blocking(std::move(remove));
  } catch (...) {
    // Whatever is left is removed by the next preparation.
  }

  if (thrown) std::rethrow_exception(thrown);
  if (!ran) co_return ran;
  if (!saved) co_return Error::unexpected();
  co_return std::move(*saved);
}

}  // namespace quillmor::install
