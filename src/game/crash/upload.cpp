#include "game/crash/upload.h"

#include <memory>
#include <utility>

#include "account/bearer.h"
#include "base/config/config.h"
#include "base/error/codes.h"
#include "base/error/error.h"
#include "game/crash/comment.h"
#include "game/ticket/parse.h"

namespace quillmor::game::crash {
namespace {

constexpr unsigned kStatusTooLarge = 413;

// What every attempt needs to build its request again.
struct Upload {
  std::string url;
  const Run* run;
  std::string archive;
  std::string launcher_json;
  std::optional<std::string> comment;

  http::Request request(const std::optional<std::string>& token) const {
    http::Request out;
    out.method = "POST";
    out.url = url;
    account::add_bearer(out, token);
    out.form = form(*run, archive, launcher_json, comment);
    out.timeout = std::chrono::duration_cast<http::Milliseconds>(kUploadTimeout);
    return out;
  }
};

}  // namespace

http::MultipartForm form(const Run& run, std::string archive, std::string launcher_json,
                         const std::optional<std::string>& comment) {
  http::MultipartForm out;
  out.add_file("file", "crash-report.zip", "application/zip", std::move(archive));
  out.add_text("gameVersion", run.game_version);
  out.add_text("modVersion", run.mod_version);
  out.add_text("launcher", std::move(launcher_json), "application/json");
  if (comment) out.add_text("comment", *comment);
  return out;
}

async::Task<Result<Accepted>> upload(account::Session& session, const Run& run, std::string archive,
                                     std::optional<std::string> comment) {
  auto trimmed = trimmed_comment(comment);
  if (!trimmed) co_return std::move(trimmed).error();
  auto url = config::join_path(session.config.api_url, "/game/crash-reports");
  if (!url) co_return Error::unexpected();
  std::string launcher_json;
  try {
    launcher_json = run.launcher.to_json().dump();
  } catch (const nlohmann::json::exception&) {
    co_return Error::unexpected();  // text that is not UTF-8
  }

  auto upload = std::make_shared<Upload>(
      Upload{url->href(), &run, std::move(archive), std::move(launcher_json), std::move(*trimmed)});

  account::RequestBuilder build = [upload](const std::optional<std::string>& token) { return upload->request(token); };
  auto response = co_await account::send_authorized(session, build);
  if (!response) co_return std::move(response).error();
  const unsigned status = response->head.status;
  auto accepted = co_await ticket::read<Accepted>(std::move(*response));
  if (!accepted) {
    if (status == kStatusTooLarge) co_return Error(error::codes::kCrashReportTooLarge);
    co_return std::move(accepted).error().error;
  }
  co_return std::move(*accepted);
}

}  // namespace quillmor::game::crash
