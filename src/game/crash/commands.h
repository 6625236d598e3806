#pragma once
// What the page's three crash-report commands do, over the crash-report state of the last run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "async/asio.h"
#include "crash/crash_reports.h"
#include "error/result.h"
#include "session/session.h"

namespace quillmor::game::crash {

// The files of the crashed run, listed anew, and remembered as the list the page was shown;
// none when no report is pending.
async::Task<Result<std::optional<std::vector<quillmor::crash::CrashFile>>>> crash_report_files(
    quillmor::crash::CrashReports& reports);

// Packs the files last shown for the crashed run (home folder redacted when `home` is known),
// uploads them with the comment and answers the report id. "crash_report_missing" when no
// report is pending or its files were never shown. Success forgets that run's report only: a
// run that crashed while the upload was on its way is still offered.
async::Task<Result<std::string>> send_crash_report(quillmor::crash::CrashReports& reports, session::Session& session,
                                                   std::optional<std::filesystem::path> home,
                                                   std::optional<std::string> comment);

void discard_crash_report(quillmor::crash::CrashReports& reports);

}  // namespace quillmor::game::crash
