// The installation pipeline of one preparation: the manifest's files as targets, the cleaning of
// the managed folders, the asset index, the check of every target, the free-space rule, the
// downloads, the runtime and the pruning of the verified index.

#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.h"
#include "base/error/codes.h"
#include "base/log/log.h"
#include "install/asset_index.h"
#include "install/files/clean.h"
#include "install/files/file_task.h"
#include "install/files/game_dir.h"
#include "install/files/verified_index.h"
#include "install/installer.h"
#include "install/progress.h"
#include "install/target.h"
#include "install/transfer.h"
#include "platform/available_space.h"
#include "platform/fs.h"
#include "release/schema.h"
#include "release/url_policy.h"

namespace quillmor::install {

namespace {

namespace schema = release::schema;

// MiB beyond what the downloads and the extraction need.
constexpr std::uint64_t kSpaceMargin = 209'715'200;

// Adds without wrapping: when a is greater than max − b, the true sum would overflow, so the
// result is clamped to the uint64 maximum (max − 5 plus 10 gives max). A wrapped total could turn
// into a small number and pass the free-space check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Each file the manifest lists for the platform becomes a SHA-256 target that carries its
// policy-checked URL. The first URL the policy refuses fails the whole list, so a partial list
// never comes back.
Result<std::vector<Target>> game_file_targets(const schema::ReleaseManifest& manifest, const schema::Platform& platform,
                                              const schema::UrlPolicy& policy) {
  std::vector<Target> targets;
  for (const auto& file : manifest.files_for(platform)) {
    auto url = policy.check(file.url);
    if (!url) return to_error(url.error());
    targets.push_back(
        Target{files::HashKind::Sha256, file.sha256, file.path, std::move(url).value(), file.size, false});
  }
  return targets;
}

// Runtime targets carry no URL, and their paths get the runtime root as a prefix ("jre" and
// "bin/java" give "jre/bin/java"). run relies on the missing URL to tell these apart: a runtime
// file that needs work is never fetched on its own and leads to install_runtime instead.
std::vector<Target> runtime_targets(const schema::Runtime& runtime) {
  std::vector<Target> targets;
  targets.reserve(runtime.files.size());
  for (const auto& file : runtime.files) {
    targets.push_back(Target{files::HashKind::Sha256, file.sha256, log::concat(runtime.root, "/", file.path),
                             std::nullopt, file.size, false});
  }
  return targets;
}

// The cleaning and the natives folder: one task on the pool for blocking calls.
struct Cleaning {
  std::filesystem::path game_dir;
  std::vector<std::string> managed;
  // The paths the cleaning spares. run fills it with every game-file and runtime-file target path
  // before the task is posted.
  files::KeepSet keep;
  std::string release_id;

  // prepare_natives runs only when the cleaning succeeded, and the error of either step is
  // returned as it is.
  platform::IoResult<void> operator()() const {
    if (auto cleaned = files::clean_managed_dirs(game_dir, managed, keep); !cleaned) return cleaned;
    auto natives = files::prepare_natives(game_dir, release_id);
    if (!natives) return std::move(natives).error();
    return {};
  }
};

// The whole of a file the check has just found or a download placed, through its folder.
struct ReadWhole {
  std::shared_ptr<files::GameFolders> folders;
  std::string relative;
  // The parent is resolved through folders. When existing returns no folder, the result is a
  // no-such-file error naming the parent, not an empty read.
  platform::IoResult<std::string> operator()() const {
    const auto [parent, name] = files::split_parent(relative);
    auto folder = folders->existing(parent);
    if (!folder) return std::move(folder).error();
    if (!*folder) return platform::IoError::at(parent, std::make_error_code(std::errc::no_such_file_or_directory));
    return platform::read_file(**folder, name);
  }
};

}  // namespace

// The nested optional keeps three outcomes apart. Outer empty means the blocking task threw, which
// is reported as unexpected. Inner empty means the free space is unknown, and the check passes.
// Otherwise the value is compared: needed 500 with free 300 gives kDiskSpaceLow with both numbers.
async::Task<Result<void>> Installer::check_space(std::uint64_t needed) const {
  auto probe = [dir = game_dir] { return std::optional<std::optional<std::uint64_t>>(platform::available_space(dir)); };
  std::optional<std::optional<std::uint64_t>> free;
  try {
    free = co_await async::blocking(std::move(probe));
  } catch (...) {
    free.reset();
  }
  if (!free) co_return Error::unexpected();
  if (!*free) co_return Result<void>();
  if (**free < needed) {
    co_return Error::with_details(error::codes::kDiskSpaceLow, {{"neededBytes", needed}, {"freeBytes", **free}});
  }
  co_return Result<void>();
}

// The steps run in a fixed order, and the first failing step's error is returned. The index is
// mutated only through the calls it is passed to and through the pruning at the end.
async::Task<Result<void>> Installer::run(const schema::ReleaseManifest& manifest, const schema::Platform& platform,
                                         const schema::Runtime& runtime, const schema::UrlPolicy& policy,
                                         files::VerifiedIndex& index, install::Transfer& transfer) const {
  Reporter& reporter = transfer.reporter;

  // Targets.
  auto game_files = game_file_targets(manifest, platform, policy);
  // A refused URL stops the run before anything on disk is touched.
  if (!game_files) co_return std::move(game_files).error();
  std::vector<Target> runtime_files = runtime_targets(runtime);

  // Cleaning.
  reporter.phase(Phase::Cleaning, 0, 0);
  Cleaning cleaning{game_dir, manifest.managed_dirs, {}, manifest.release_id};
  for (const auto& target : *game_files) cleaning.keep.insert(target.path);
  for (const auto& target : runtime_files) cleaning.keep.insert(target.path);
  // Cleaning finishes before any check, so the checks see the folders as they will stay.
  if (auto cleaned = co_await files::file_task(std::move(cleaning)); !cleaned) co_return cleaned;

  // The asset index.
  auto index_url = policy.check(manifest.assets.url);
  if (!index_url) co_return to_error(index_url.error());
  // The asset index is verified with SHA-1, and its path comes from the id: id "17" gives
  // "assets/indexes/17.json".
  const Target asset_index{
      files::HashKind::Sha1,        manifest.assets.sha1, log::concat("assets/indexes/", manifest.assets.id, ".json"),
      std::move(index_url).value(), manifest.assets.size, true};
  reporter.phase(Phase::Checking, 1, 0);
  std::vector<Target> index_alone{asset_index};
  // The index is checked and fetched on its own first, because its contents list the asset objects
  // that the main check needs. A non-empty result means it must be downloaded.
  auto index_needed = co_await check(std::move(index_alone), index, transfer);
  if (!index_needed) co_return std::move(index_needed).error();
  if (!index_needed->empty()) {
    reporter.phase(Phase::Downloading, 1, manifest.assets.size);
    if (auto fetched = co_await download_all(transfer, std::move(*index_needed), index); !fetched) co_return fetched;
  }
  ReadWhole read{transfer.folders, asset_index.path};
  auto document = co_await files::file_task(std::move(read));
  // Every failure here, a failed pool task included, is a storage failure.
  if (!document) {
    // An error with the code "unexpected" becomes a storage error with its own message. Any other
    // error is returned as it came.
    if (document.error().code() == "unexpected") {
      co_return platform::storage_error(platform::IoError::other("cannot read the asset index"));
    }
    co_return std::move(document).error();
  }
  auto asset_objects = parse_asset_index(*document, asset_base, policy);
  if (!asset_objects) co_return std::move(asset_objects).error();

  // Every target, game files, asset objects, runtime files.
  std::vector<Target> all = std::move(*game_files);
  all.reserve(all.size() + asset_objects->size() + runtime_files.size());
  for (auto& target : *asset_objects) all.push_back(std::move(target));
  for (const auto& target : runtime_files) all.push_back(target);
  // Holds every path a target names, the asset index included even though it is not in all. The
  // pruning at the end uses it, and std::less<> lets lookups skip building a std::string.
  std::set<std::string, std::less<>> live{asset_index.path};
  for (const auto& target : all) live.insert(target.path);

  reporter.phase(Phase::Checking, all.size(), 0);
  auto needed = co_await check(std::move(all), index, transfer);
  if (!needed) co_return std::move(needed).error();

  // What to fetch and how much room it takes.
  std::vector<Target> downloads;
  downloads.reserve(needed->size());
  bool runtime_needed = false;
  std::uint64_t download_bytes = 0;
  // Targets that still carry a URL are queued and their sizes summed. One flag covers the whole
  // runtime, however many of its files need work.
  for (auto& target : *needed) {
    if (!target.url) {
      runtime_needed = true;
      continue;
    }
    download_bytes = saturating_add(download_bytes, target.size);
    downloads.push_back(std::move(target));
  }
  std::uint64_t extract_bytes = 0;
  // A needed runtime counts the archive size as download bytes and every listed file as extraction
  // room, even if only one file is missing. For example, an archive of 50 with files totalling 120
  // adds 50 and 120.
  if (runtime_needed) {
    download_bytes = saturating_add(download_bytes, runtime.size);
    for (const auto& file : runtime.files) extract_bytes = saturating_add(extract_bytes, file.size);
  }

  // Free space, before any byte of the main downloads.
  if (download_bytes != 0) {
    const std::uint64_t wanted = saturating_add(saturating_add(download_bytes, extract_bytes), kSpaceMargin);
    if (auto room = co_await check_space(wanted); !room) co_return room;
  }

  // Downloads and the runtime.
  if (!downloads.empty() || runtime_needed) {
    // The file total counts each download plus one for the runtime. No phase is sent when there is
    // nothing to do, but download_all below still runs with the empty list.
    reporter.phase(Phase::Downloading, downloads.size() + (runtime_needed ? 1 : 0), download_bytes);
  }
  if (auto fetched = co_await download_all(transfer, std::move(downloads), index); !fetched) co_return fetched;
  if (runtime_needed) {
    if (auto installed = co_await install_runtime(transfer, runtime, policy, runtime_files, index); !installed) {
      co_return installed;
    }
  }

  // Entries of paths no target names any more.
  std::erase_if(index.files, [&live](const auto& entry) { return !live.contains(entry.first); });
  co_return Result<void>();
}

}  // namespace quillmor::install
