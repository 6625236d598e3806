#pragma once
// Sending a crash-report archive to the web API with the run's versions, the launcher's own
// description and the user's comment.

#include <optional>
#include <string>

#include "account/session.h"
#include "async/asio.h"
#include "base/error/result.h"
#include "game/crash/accepted.h"
#include "game/crash/run.h"
#include "http/multipart.h"

namespace quillmor::game::crash {

// The whole upload may take this long (a slow line and a 10 MiB archive), not the session
// client's usual limit.
inline constexpr std::chrono::seconds kUploadTimeout{300};

// The parts in the order the web API reads them: "file" (crash-report.zip, application/zip),
// "gameVersion", "modVersion", "launcher" (application/json) and, when there is one, "comment".
http::MultipartForm form(const Run& run, std::string archive, std::string launcher_json,
                         const std::optional<std::string>& comment);

// POST /game/crash-reports through the authorized send, the form built anew for every attempt.
// The comment is checked first ("invalid_request" past 2000 characters after trimming); a 413
// answer is "crash_report_too_large" whatever its body says; other answers as every web-API
// call reads them.
async::Task<Result<Accepted>> upload(account::Session& session, const Run& run, std::string archive,
                                     std::optional<std::string> comment);

}  // namespace quillmor::game::crash
