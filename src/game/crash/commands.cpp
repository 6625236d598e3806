#include "game/crash/commands.h"

#include <utility>

#include "async/runtime.h"
#include "base/error/codes.h"
#include "base/error/error.h"
#include "game/crash/archive.h"
#include "game/crash/sources.h"
#include "game/crash/upload.h"

namespace quillmor::game::crash {
namespace {

// The pool hands back an optional: a task's result must be default-constructible. Its own
// failure (it could not run, or threw) is "unexpected".
template <class F>
async::Task<std::optional<std::invoke_result_t<F&>>> on_pool(F fn) {
  using R = std::invoke_result_t<F&>;
  auto boxed = [fn = std::move(fn)]() mutable { return std::optional<R>(fn()); };
  try {
    co_return co_await async::blocking(std::move(boxed));
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

async::Task<Result<std::optional<std::vector<CrashFile>>>> crash_report_files(CrashReports& reports) {
  auto pending = reports.pending();
  if (!pending) co_return std::optional<std::vector<CrashFile>>();
  auto list = [run = pending->run] { return files(run); };
  auto listed = co_await on_pool(std::move(list));
  if (!listed) co_return Error::unexpected();
  reports.shown(pending->run.started, *listed);
  co_return std::optional<std::vector<CrashFile>>(std::move(*listed));
}

async::Task<Result<std::string>> send_crash_report(CrashReports& reports, account::Session& session,
                                                   std::optional<std::filesystem::path> home,
                                                   std::optional<std::string> comment) {
  auto pending = reports.pending();
  if (!pending || !pending->files) co_return Error(error::codes::kCrashReportMissing);
  auto pack = [files = std::move(*pending->files), home = std::move(home)] { return archive(files, home); };
  auto packed = co_await on_pool(std::move(pack));
  if (!packed) co_return Error::unexpected();
  if (!*packed) co_return std::move(*packed).error();
  auto accepted = co_await upload(session, pending->run, std::move(**packed), std::move(comment));
  if (!accepted) co_return std::move(accepted).error();
  reports.sent(pending->run.started);
  co_return std::move(accepted->report_id);
}

void discard_crash_report(CrashReports& reports) { reports.discard(); }

}  // namespace quillmor::game::crash
