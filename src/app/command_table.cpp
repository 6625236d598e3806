#include "app/command_table.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account/pending_sign_in.h"
#include "account/session.h"
#include "app/commands/api_request.h"
#include "app/commands/prepare.h"
#include "app/commands/restore_session.h"
#include "app/commands/sign_in.h"
#include "app/commands/window.h"
#include "bridge/app_manifest.h"
#include "game/crash/commands.h"
#include "game/crash/crash_reports.h"
#include "game/game.h"
#include "game/launch/play.h"
#include "game/system/system_check.h"
#include "install/installer.h"
#include "platform/home.h"
#include "release/release_source.h"
#include "updater/commands.h"
#include "updater/launcher_updates.h"

namespace quillmor::app {
namespace {

using async::Task;
using game::crash::CrashReports;
using install::Installer;
using game::Game;
using release::ReleaseSource;
using account::Session;
using updater::LauncherUpdates;
template <class T>
using Shared = std::shared_ptr<T>;

Reply null() { return nlohmann::ordered_json(nullptr); }

// Task bodies: the page's arguments and the state objects arrive as parameters and live in the
// task's frame until it ends.

// The session is there so that the restart waits for a token refresh in flight.
Task<Reply> install_update_task(std::string version, bridge::ProgressChannel on_progress, Shared<LauncherUpdates> updates,
                                Shared<Game> game, Shared<Session> session, platform::AppHandle& app) {
  updater::InstallContext context;
  context.send_progress = [on_progress](const updater::UpdateProgress& record) { on_progress.send(record.to_json()); };
  auto installed = co_await updater::install_update(*updates, std::move(game), std::move(session), app,
                                                    std::move(version), std::move(context));
  if (!installed) co_return std::move(installed).error();
  co_return null();
}

Task<Reply> check_update_task(Shared<LauncherUpdates> updates) { co_return co_await updater::check_update(*updates); }

Task<Reply> send_crash_report_task(std::optional<std::string> comment, Shared<Session> session,
                                   Shared<CrashReports> reports) {
  co_return reply(
      co_await game::crash::send_crash_report(*reports, *session, platform::home_dir(), std::move(comment)));
}

Task<Reply> crash_report_files_task(Shared<CrashReports> reports) {
  auto listed = co_await game::crash::crash_report_files(*reports);
  if (!listed) co_return std::move(listed).error();
  if (!*listed) co_return null();
  auto files = nlohmann::ordered_json::array();
  for (const auto& file : **listed) files.push_back(file.to_json());
  co_return files;
}

// The body lives with the game; here it gets the preparation, the launcher's version and the
// window helper it needs.
Task<Reply> play_task(std::string channel, bridge::ProgressChannel on_progress, Shared<ReleaseSource> source,
                      Shared<Installer> installer, Shared<Session> session, Shared<Game> game,
                      Shared<CrashReports> reports, [[maybe_unused]] platform::AppHandle& app) {
  const auto named = release::schema::channel_named(channel);
  if (!named) co_return Error::unexpected();
  game::launch::Prepare prepare = [source, installer, named, on_progress] {
    return app::commands::prepare(*source, *installer, *named, false, on_progress);
  };
  game::launch::PlayContext context{*source,  *installer, session, game, reports, bridge::app_manifest().version,
                                    &app::commands::focus_main_window};
  auto played = co_await game::launch::play(std::move(context), *named, on_progress, std::move(prepare));
  if (!played) co_return std::move(played).error();
  co_return null();
}

Task<Reply> system_check_task() { co_return reply(co_await game::system::system_check()); }

Task<Reply> prepare_game_task(std::string channel, bool full_check, bridge::ProgressChannel on_progress,
                              Shared<ReleaseSource> source, Shared<Installer> installer, Shared<Game> game) {
  // The argument was decoded as one of the two channel names.
  const auto named = release::schema::channel_named(channel);
  if (!named) co_return Error::unexpected();
  co_return reply(
      co_await app::commands::prepare_game(*source, *installer, *game, *named, full_check, std::move(on_progress)));
}

Task<Reply> api_request_task(app::commands::ApiRequest request, Shared<Session> session) {
  auto outcome = co_await app::commands::api_request(*session, std::move(request));
  co_return reply(outcome);
}

Task<Reply> sign_out_task(Shared<Session> session, Shared<Game> game, Shared<CrashReports> reports) {
  auto outcome = co_await app::commands::sign_out(*session, *game, *reports);
  co_return reply(outcome);
}

// `game` is there for bringing the window forward when the sign-in ends.
Task<Reply> sign_in_task(std::string locale, Shared<Session> session, Shared<account::PendingSignIn> pending,
                         Shared<Game> game, platform::AppHandle& app) {
  auto outcome = co_await app::commands::sign_in(app, *game, *session, *pending, std::move(locale));
  co_return reply(outcome);
}

Task<Reply> restore_session_task(Shared<Session> session) {
  auto restored = co_await app::commands::restore_session(*session);
  if (!restored) co_return std::move(restored).error();
  co_return nlohmann::ordered_json(*restored);
}

// Handlers, one per row: decode in the table's key order, then answer at once or start the task.

void install_update(Invocation& call) {
  auto args = call.args();
  auto version = args.text("version");
  auto on_progress = args.channel("onProgress");
  auto updates = call.state<LauncherUpdates>();
  auto game = call.state<Game>();
  auto session = call.state<Session>();
  if (!call.decoded(version, on_progress, updates, game, session)) return;
  call.task(&install_update_task, std::move(*version), std::move(*on_progress), *updates, *game, *session,
            call.app());
}

void check_update(Invocation& call) {
  auto updates = call.state<LauncherUpdates>();
  if (!call.decoded(updates)) return;
  call.task(&check_update_task, *updates);
}

void send_crash_report(Invocation& call) {
  auto comment = call.args().text_or_null("comment");
  auto session = call.state<Session>();
  auto reports = call.state<CrashReports>();
  if (!call.decoded(comment, session, reports)) return;
  call.task(&send_crash_report_task, std::move(*comment), *session, *reports);
}

void crash_report_files(Invocation& call) {
  auto reports = call.state<CrashReports>();
  if (!call.decoded(reports)) return;
  call.task(&crash_report_files_task, *reports);
}

void discard_crash_report(Invocation& call) {
  auto reports = call.state<CrashReports>();
  if (!call.decoded(reports)) return;
  call.at_once([&] {
    game::crash::discard_crash_report(**reports);
    return null();
  });
}

void play(Invocation& call) {
  auto args = call.args();
  auto channel = args.release_channel("channel");
  auto on_progress = args.channel("onProgress");
  auto source = call.state<ReleaseSource>();
  auto installer = call.state<Installer>();
  auto session = call.state<Session>();
  auto game = call.state<Game>();
  auto reports = call.state<CrashReports>();
  if (!call.decoded(channel, on_progress, source, installer, session, game, reports)) return;
  call.task(&play_task, std::move(*channel), std::move(*on_progress), *source, *installer, *session, *game, *reports,
            call.app());
}

void system_check(Invocation& call) { call.task(&system_check_task); }

void cancel_install(Invocation& call) {
  auto installer = call.state<Installer>();
  if (!call.decoded(installer)) return;
  call.at_once([&] {
    install::cancel_install(**installer);
    return null();
  });
}

void prepare_game(Invocation& call) {
  auto args = call.args();
  auto channel = args.release_channel("channel");
  auto full_check = args.boolean("fullCheck");
  auto on_progress = args.channel("onProgress");
  auto source = call.state<ReleaseSource>();
  auto installer = call.state<Installer>();
  auto game = call.state<Game>();
  if (!call.decoded(channel, full_check, on_progress, source, installer, game)) return;
  call.task(&prepare_game_task, std::move(*channel), *full_check, std::move(*on_progress), *source, *installer, *game);
}

void api_request(Invocation& call) {
  auto request = call.args().object_or_array("request");
  auto session = call.state<Session>();
  if (!call.decoded(request, session)) return;
  // A request record that does not read is the arguments' fault: refused before the body runs.
  auto record = app::commands::ApiRequest::from_json(*request);
  if (!record) return call.refuse(Refusal{record.error().message});
  call.task(&api_request_task, std::move(*record), *session);
}

void open_site(Invocation& call) {
  auto path = call.args().text("path");
  auto session = call.state<Session>();
  if (!call.decoded(path, session)) return;
  call.at_once([&] { return reply(app::commands::open_site(call.app(), **session, *path)); });
}

void sign_out(Invocation& call) {
  auto session = call.state<Session>();
  auto game = call.state<Game>();
  auto reports = call.state<CrashReports>();
  if (!call.decoded(session, game, reports)) return;
  call.task(&sign_out_task, *session, *game, *reports);
}

void cancel_sign_in(Invocation& call) {
  auto pending = call.state<account::PendingSignIn>();
  if (!call.decoded(pending)) return;
  call.at_once([&] {
    account::cancel_sign_in(**pending);
    return null();
  });
}

void sign_in(Invocation& call) {
  auto locale = call.args().text("locale");
  auto session = call.state<Session>();
  auto pending = call.state<account::PendingSignIn>();
  auto game = call.state<Game>();
  if (!call.decoded(locale, session, pending, game)) return;
  call.task(&sign_in_task, std::move(*locale), *session, *pending, *game, call.app());
}

void restore_session(Invocation& call) {
  auto session = call.state<Session>();
  if (!call.decoded(session)) return;
  call.task(&restore_session_task, *session);
}

void set_download_limit(Invocation& call) {
  auto rate = call.args().u64_or_null("bytesPerSecond");
  auto installer = call.state<Installer>();
  if (!call.decoded(rate, installer)) return;
  call.at_once([&] {
    install::set_download_limit(**installer, *rate);
    return null();
  });
}

void pause_install(Invocation& call) {
  auto paused = call.args().boolean("paused");
  auto installer = call.state<Installer>();
  if (!call.decoded(paused, installer)) return;
  call.at_once([&] {
    install::pause_install(**installer, *paused);
    return null();
  });
}

constexpr std::array<Dispatcher::Row, 17> kRows{{
    {"install_update", &install_update},
    {"check_update", &check_update},
    {"send_crash_report", &send_crash_report},
    {"crash_report_files", &crash_report_files},
    {"discard_crash_report", &discard_crash_report},
    {"play", &play},
    {"system_check", &system_check},
    {"cancel_install", &cancel_install},
    {"prepare_game", &prepare_game},
    {"api_request", &api_request},
    {"open_site", &open_site},
    {"sign_out", &sign_out},
    {"cancel_sign_in", &cancel_sign_in},
    {"sign_in", &sign_in},
    {"restore_session", &restore_session},
    {"set_download_limit", &set_download_limit},
    {"pause_install", &pause_install},
}};

}  // namespace

CommandTable::CommandTable(platform::AppHandle& app, const Registry& registry, async::Runtime& runtime)
    : dispatcher_(rows(), app, registry, runtime) {}

std::span<const Dispatcher::Row> CommandTable::rows() { return kRows; }

}  // namespace quillmor::app
