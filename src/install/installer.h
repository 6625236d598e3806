#pragma once
// The installer: owner of the game directory and of the controls of the one preparation that may
// run at a time (cancel and pause flags, the install lock, the download speed limiter).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/asio.h"
#include "async/try_permit.h"
#include "async/watch.h"
#include "base/error/result.h"
#include "http/client.h"
#include "install/limiter.h"
#include "install/progress.h"
#include "platform/identity.h"

namespace quillmor::install {

struct Target;
namespace files {
struct VerifiedIndex;
}
struct Transfer;
}  // namespace quillmor::install
namespace quillmor::release::schema {
struct ReleaseManifest;
struct Runtime;
class UrlPolicy;
using Platform = platform::Identity;
}  // namespace quillmor::release::schema
namespace quillmor::install {

// What tests and benchmarks change about an installer.
struct InstallerOptions {
  // The public asset host: scheme and host, no path, no trailing "/"; empty: the build's.
  std::string asset_base;
  // The wait before a download's second attempt; the third waits twice as long.
  std::chrono::milliseconds retry_wait{1000};
};

class Installer {
 public:
  Installer(std::shared_ptr<http::Client> client, std::filesystem::path game_dir, InstallerOptions options = {});
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Downloads `targets` (each with a URL), at most 8 at a time inside the calling task, and
  // records every verified file in `index`. The first failure ends the batch: targets not yet
  // started never start, and the downloads in flight are abandoned (their part files stay in the
  // temporary directory, which the preparation wipes).
  static async::Task<Result<void>> download_all(install::Transfer& transfer, std::vector<Target> targets,
                                                files::VerifiedIndex& index);

  // One preparation of the game directory for a validated manifest: takes the install lock
  // (only tried: "install_in_progress"), runs the pipeline with a fresh temporary folder and
  // saves the verified index whatever the pipeline's outcome.
  async::Task<Result<void>> prepare(const release::schema::ReleaseManifest& manifest,
                                    const release::schema::UrlPolicy& policy, const release::schema::Platform& platform,
                                    bool full_check, Reporter::Callback progress);

  // The pipeline: cleaning, the asset index, the check of every target, the free-space rule,
  // the downloads, the runtime, the pruning of the index. The first error ends it; nothing is
  // rolled back, and `index` holds what was verified so far.
  async::Task<Result<void>> run(const release::schema::ReleaseManifest& manifest,
                                const release::schema::Platform& platform, const release::schema::Runtime& runtime,
                                const release::schema::UrlPolicy& policy, files::VerifiedIndex& index,
                                install::Transfer& transfer) const;

  // Verifies the targets, at most 8 at a time on the pool for blocking calls, taking the results
  // in target order; updates `index` and counts one file per target. The targets that need
  // downloading, in target order.
  async::Task<Result<std::vector<Target>>> check(std::vector<Target> targets, files::VerifiedIndex& index,
                                                 install::Transfer& transfer) const;

  // "disk_space_low" with "neededBytes" and "freeBytes" when the volume has less free space than
  // `needed`; no check when its free space cannot be measured.
  async::Task<Result<void>> check_space(std::uint64_t needed) const;

  // Downloads the runtime archive, unpacks it into a staging folder, puts that in place of the
  // runtime root and records every runtime file in `index`.
  async::Task<Result<void>> install_runtime(install::Transfer& transfer, const release::schema::Runtime& runtime,
                                            const release::schema::UrlPolicy& policy,
                                            const std::vector<Target>& runtime_targets,
                                            files::VerifiedIndex& index) const;

  // ".quillmor/tmp": part files, the runtime archive and its staging folder.
  std::filesystem::path temp_dir() const;

  const std::filesystem::path game_dir;
  // The public asset host: scheme and host, no path, no trailing "/".
  const std::string asset_base;
  const std::chrono::milliseconds retry_wait;
  const std::shared_ptr<http::Client> client;
  async::WatchFlag cancel{false};
  async::WatchFlag pause{false};
  // Held for a whole preparation; only ever tried.
  async::TryPermit lock;
  install::Limiter limiter;
};

// The bodies of the commands that only change the installer's controls. They complete at once,
// whether or not a preparation runs; a flag set while none runs is cleared by the next one.
void cancel_install(Installer& installer);
void pause_install(Installer& installer, bool paused);
// None (the page's null) and 0 both mean no limit.
void set_download_limit(Installer& installer, std::optional<std::uint64_t> bytes_per_second);

}  // namespace quillmor::install
