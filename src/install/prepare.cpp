// One preparation around the pipeline: the install lock, a fresh temporary folder, the verified
// index loaded before and saved after the run whatever its outcome, the progress reporter and
// the download context.

#include <exception>
#include <utility>

#include "async/runtime.h"
#include "base/error/codes.h"
#include "install/download.h"
#include "install/files/file_task.h"
#include "install/files/game_folders.h"
#include "install/files/verified_index.h"
#include "install/installer.h"
#include "install/progress.h"
#include "install/transfer.h"
#include "platform/folder.h"
#include "platform/remove_tree.h"
#include "release/schema.h"
#include "release/url_policy.h"

namespace quillmor::install {

namespace {

// The game directory's folders and the fresh temporary folder, kept open for the preparation.
struct Opened {
  std::shared_ptr<files::GameFolders> folders;
  std::shared_ptr<const platform::Folder> temp;
  files::VerifiedIndex index;
};

constexpr std::string_view kOwnFolder = ".quillmor";
constexpr std::string_view kTemp = "tmp";

struct FreshStart {
  std::filesystem::path game_dir;
  // The full check starts from an empty index whatever the file holds, and reading a file
  // that cannot fail to load changes nothing, so it is not read at all.
  bool read_index;

  // The temporary folder emptied and made again through the launcher's own folder, which is
  // made a real folder first, then the index as it is on disk.
  platform::IoResult<Opened> operator()() const {
    auto folders = files::GameFolders::open(game_dir);
    if (!folders) return std::move(folders).error();
    auto own = (*folders)->real(kOwnFolder);
    if (!own) return std::move(own).error();
    (void)platform::remove_tree(**own, kTemp);
    auto temp = (*own)->make_real(kTemp, platform::InTheWay::Replaced);
    if (!temp) return std::move(temp).error();
    auto kept = std::make_shared<const platform::Folder>(std::move(temp).value());
    (*folders)->keep(kept->where(), kept);
    Opened opened{std::move(folders).value(), std::move(kept), {}};
    if (read_index) opened.index = files::VerifiedIndex::load(opened.folders->root());
    return opened;
  }
};

struct SaveIndex {
  files::VerifiedIndex index;
  std::shared_ptr<files::GameFolders> folders;
  std::optional<Result<void>> operator()() const { return files::VerifiedIndex::save(index, folders->root()); }
};

// The temporary folder goes through the launcher's own folder as it stands now, made a real
// folder again: a link put there during the run leads the removal nowhere.
struct RemoveTemp {
  std::shared_ptr<files::GameFolders> folders;
  bool operator()() const {
    folders->forget(kOwnFolder);
    if (auto own = folders->real(kOwnFolder)) (void)platform::remove_tree(**own, kTemp);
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

  FreshStart fresh{game_dir, !full_check};
  auto opened = co_await files::file_task(std::move(fresh));
  if (!opened) co_return std::move(opened).error();
  files::VerifiedIndex index = std::move(opened->index);
  if (full_check || index.release_id != manifest.release_id) index = files::VerifiedIndex{manifest.release_id, {}};

  Reporter reporter(std::move(progress));
  install::Transfer transfer{client,  opened->folders, opened->temp, cancel.subscribe(), pause.subscribe(),
                             limiter, reporter,        retry_wait};
  // The index is saved and the temporary folder removed whatever the run did, even when it
  // threw; the exception then goes on to the caller.
  Result<void> ran;
  std::exception_ptr thrown;
  try {
    ran = co_await run(manifest, platform, *runtime, policy, index, transfer);
  } catch (...) {
    thrown = std::current_exception();
  }

  SaveIndex save{std::move(index), transfer.folders};
  std::optional<Result<void>> saved;
  try {
    saved = co_await async::blocking(std::move(save));
  } catch (...) {
    saved.reset();
  }
  RemoveTemp remove{transfer.folders};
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
