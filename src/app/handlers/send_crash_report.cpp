/*
 * Sends the crash report with an optional comment. The handler decodes the comment, the session
 * and the crash reports, and a task awaits the send and replies with its result.
 */
#include "app/handlers/handlers.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "account/session.h"
#include "game/crash/commands.h"
#include "game/crash/crash_reports.h"
#include "platform/home.h"

namespace quillmor::app::handlers {
namespace {

async::Task<Reply> send_crash_report_task(std::optional<std::string> comment, std::shared_ptr<account::Session> session,
                                          std::shared_ptr<game::crash::CrashReports> reports) {
  // The home directory is looked up when the task runs, not when the handler decodes its
  // arguments.
  co_return reply(
      co_await game::crash::send_crash_report(*reports, *session, platform::home_dir(), std::move(comment)));
}

}  // namespace

void send_crash_report(Invocation& call) {
  auto comment = call.args().text_or_null("comment");
  auto session = call.state<account::Session>();
  auto reports = call.state<game::crash::CrashReports>();
  if (!call.decoded(comment, session, reports)) return;
  call.task(&send_crash_report_task, std::move(*comment), *session, *reports);
}

}  // namespace quillmor::app::handlers
