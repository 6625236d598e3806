#pragma once
// What the page's three crash-report commands do, over the crash-report state of the last run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account/session.h"
#include "async/asio.h"
#include "base/error/result.h"
#include "game/crash/crash_reports.h"

namespace quillmor::game::crash {

// The files of the crashed run, listed anew, and remembered as the list the page was shown;
// none when no report is pending.
async::Task<Result<std::optional<std::vector<CrashFile>>>> crash_report_files(CrashReports& reports);

// Packs the files last shown for the crashed run (home folder redacted when `home` is known),
// uploads them with the comment and answers the report id. "crash_report_missing" when no
// report is pending or its files were never shown. Success forgets that run's report only: a
// run that crashed while the upload was on its way is still offered.
async::Task<Result<std::string>> send_crash_report(CrashReports& reports, account::Session& session,
                                                   std::optional<std::filesystem::path> home,
                                                   std::optional<std::string> comment);

void discard_crash_report(CrashReports& reports);

}  // namespace quillmor::game::crash
