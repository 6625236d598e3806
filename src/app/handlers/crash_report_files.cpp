/*
 * Lists crash report files in a task that awaits the listing and turns each file into JSON.
 */
#include "app/handlers/handlers.h"

#include <memory>

#include "game/crash/commands.h"
#include "game/crash/crash_reports.h"

namespace quillmor::app::handlers {
namespace {

async::Task<Reply> crash_report_files_task(std::shared_ptr<game::crash::CrashReports> reports) {
  auto listed = co_await game::crash::crash_report_files(*reports);
  // A failed listing answers with its error.
  if (!listed) co_return std::move(listed).error();
  // A listing that holds nothing answers null rather than an empty array.
  if (!*listed) co_return null_reply();
  auto files = nlohmann::ordered_json::array();
  for (const auto& file : **listed) files.push_back(file.to_json());
  co_return files;
}

}  // namespace

void crash_report_files(Invocation& call) {
  auto reports = call.state<game::crash::CrashReports>();
  if (!call.decoded(reports)) return;
  call.task(&crash_report_files_task, *reports);
}

}  // namespace quillmor::app::handlers
