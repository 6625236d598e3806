// The Java runtime is replaced whole when any of its files is wrong: the archive is downloaded
// like every file, unpacked into a staging folder with every entry checked, and only then put in
// place of the old runtime.

#include <atomic>
#include <memory>
#include <utility>

#include "async/caught.h"
#include "async/runtime.h"
#include "async/watch.h"
#include "base/error/codes.h"
#include "base/log/log.h"
#include "install/download.h"
#include "install/files/game_dir.h"
#include "install/indexed.h"
#include "install/installer.h"
#include "install/runtime/extract.h"
#include "install/runtime/swap.h"
#include "install/target.h"
#include "install/transfer.h"
#include "release/schema.h"
#include "release/url_policy.h"

namespace quillmor::install {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// The files written so far, counted by the unpacking on the pool and read by the preparation's
// task, which turns them into progress.
using WrittenFiles = async::Watch<std::uint64_t>;

// The archive and the staging folder in the preparation's temporary folder, which it keeps open:
// a link put in place of a folder above it since the preparation began leads nowhere.
constexpr std::string_view kArchive = "runtime-archive";
constexpr std::string_view kStaging = "runtime";

struct Unpacking {
  release::schema::Runtime runtime;
  std::shared_ptr<files::GameFolders> folders;
  std::shared_ptr<const platform::Folder> temp;
  async::WatchFlag::Receiver cancel;
  std::shared_ptr<WrittenFiles> written;

  // An empty optional when the task could not run to its end.
  std::optional<runtime::ExtractResult<void>> operator()() {
    const runtime::Extractor::Cancelled cancelled = [this] { return cancel.get(); };
    std::uint64_t count = 0;
    const runtime::Extractor::Progress progress = [this, &count] { written->set(++count); };
    auto extracted = runtime::extract(*temp, kArchive, runtime, kStaging, cancelled, progress);
    if (!extracted) return extracted;
    return runtime::swap_in(*folders, *temp, kStaging, runtime.root, cancelled);
  }
};

// Counts every file the unpacking reports until it is cancelled; the caller counts what is
// left once the unpacking has ended.
async::Task<void> relay(std::shared_ptr<WrittenFiles> written, Reporter* reporter, std::uint64_t* relayed) {
  auto receiver = written->subscribe();
  for (;;) {
    const std::uint64_t now = receiver.get();
    for (; *relayed < now; ++*relayed) reporter->file_done();
    co_await receiver.changed();
  }
}

Error mapped(const runtime::ExtractError& error) {
  if (error.is_cancelled()) return install::cancelled();
  if (const auto* io = error.io_error()) return platform::storage_error(*io);
  log::line(log::concat("runtime archive: ", error.invalid_reason()->message));
  return Error(error::codes::kManifestInvalid);
}

}  // namespace

async::Task<Result<void>> Installer::install_runtime(install::Transfer& transfer,
                                                     const release::schema::Runtime& runtime,
                                                     const release::schema::UrlPolicy& policy,
                                                     const std::vector<Target>& runtime_targets,
                                                     files::VerifiedIndex& index) const {
  auto url = policy.check(runtime.url);
  if (!url) co_return to_error(url.error());
  install::ExpectedHash hash{files::HashKind::Sha256, runtime.sha256};
  auto fetched = co_await install::download(transfer, std::move(url).value(), transfer.temp->where(kArchive),
                                            std::move(hash), runtime.size);
  if (!fetched) co_return std::move(fetched).error();

  transfer.reporter.file_done();
  transfer.reporter.phase(Phase::Extracting, runtime.files.size(), 0);

  auto written = std::make_shared<WrittenFiles>(0);
  Unpacking unpacking{runtime, transfer.folders, transfer.temp, transfer.cancel, written};
  std::uint64_t relayed = 0;
  // The relay never ends by itself, so a failed unpack must end the race as a value.
  auto unpack = async::caught(async::blocking(std::move(unpacking)));
  auto progress = relay(written, &transfer.reporter, &relayed);
  std::optional<runtime::ExtractResult<void>> outcome;
  try {
    auto raced = co_await (std::move(unpack) || std::move(progress));
    if (raced.index() == 0) outcome = std::move(std::get<0>(raced)).value();
  } catch (...) {
    outcome.reset();
  }
  for (const std::uint64_t total = written->get(); relayed < total; ++relayed) transfer.reporter.file_done();
  if (!outcome) co_return Error::unexpected();
  if (!outcome->ok()) co_return mapped(outcome->error());

  std::vector<std::pair<std::string, std::string>> placed;
  placed.reserve(runtime_targets.size());
  for (const auto& target : runtime_targets) placed.emplace_back(target.path, target.hash);
  auto entries = co_await indexed_all(transfer.folders, std::move(placed));
  if (!entries) co_return std::move(entries).error();
  for (std::size_t i = 0; i < runtime_targets.size(); ++i) {
    index.files.insert_or_assign(runtime_targets[i].path, std::move((*entries)[i]));
  }
  co_return Result<void>();
}

}  // namespace quillmor::install
