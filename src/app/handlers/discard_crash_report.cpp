/*
 * Decodes the crash-reports state and, only when that succeeds, discards the crash report at once
 * and answers null.
 */
#include "app/handlers/handlers.h"

#include "game/crash/commands.h"
#include "game/crash/crash_reports.h"

namespace quillmor::app::handlers {

void discard_crash_report(Invocation& call) {
  auto reports = call.state<game::crash::CrashReports>();
  if (!call.decoded(reports)) return;
  call.at_once([&] {
    game::crash::discard_crash_report(**reports);
    return null_reply();
  });
}

}  // namespace quillmor::app::handlers
