#include "app/setup.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include "account/pending_sign_in.h"
#include "account/session.h"
#include "app/commands/window.h"
#include "base/config/config.h"
#include "base/log/log.h"
#include "bridge/app_manifest.h"
#include "build_settings.h"
#include "game/crash/crash_reports.h"
#include "game/game.h"
#include "http/client.h"
#include "install/installer.h"
#include "platform/identity.h"
#include "release/release_source.h"
#include "updater/launcher_updates.h"

namespace quillmor::app {
namespace {

constexpr std::string_view kStagingTitle = "Quillmor Staging";

template <class T>
Result<void, std::string> keep(dispatch::Registry& registry, std::shared_ptr<T> object, std::string_view what) {
  if (!registry.manage(std::move(object))) return log::concat(what, " is registered twice");
  return {};
}

// The client of the release source and the installer: it follows no redirect (a 3xx answer is
// the caller's to see) and sets no limit on a whole request, only on each wait for data.
Result<std::shared_ptr<http::Client>, std::string> download_client(async::Runtime& runtime, const std::string& agent) {
  http::ClientOptions options;
  options.user_agent = agent;
  options.connect_timeout = std::chrono::seconds(10);
  options.read_timeout = std::chrono::seconds(30);
  options.total_timeout = std::nullopt;
  options.max_redirects = 0;
  // Eight HTTP/1.1 connections beat HTTP/2 here: as fast or faster, and half the memory, since
  // libcurl buffers a whole stream window for each paused HTTP/2 stream.
  options.allow_http2 = false;
  options.extra_ca_file = std::string(build::settings().extra_ca_file);
  auto client = http::Client::create(runtime.executor(), std::move(options));
  if (!client) return log::concat("failed to build the download client: ", client.error().message);
  return std::move(*client);
}

}  // namespace

std::string user_agent() {
  const auto platform = platform::identity();
  return log::concat("Quillmor-Launcher/", bridge::app_manifest().version, " (", platform.os, "; ", platform.arch, ")");
}

Result<void, std::string> setup(platform::AppHandle& app, dispatch::Registry& registry, async::Runtime& runtime,
                                std::string_view update_pubkey) {
  const std::string agent = user_agent();

  // A bad setting stops the launcher right here, before any state object or file exists.
  config::Config config = config::Config::load();

  // Only a window that exists is retitled; one that refuses its title ends start-up.
  if (config.environment == config::Environment::Staging) {
    if (auto window = app.window(app::commands::kMainWindow)) {
      if (!window->set_title(kStagingTitle)) return std::string("cannot set the title of the main window");
    }
  }

  auto updates = updater::LauncherUpdates::create(
      config, update_pubkey,
      updater::Environment{.executor = runtime.executor(),
                           .own_version = bridge::app_manifest().version,
                           .executable = app.executable(),
                           .user_agent = agent,
                           .extra_ca_file = std::string(build::settings().extra_ca_file)});
  if (!updates) return std::move(updates).error();
  if (auto kept = keep(registry, std::move(*updates), "LauncherUpdates"); !kept) return kept;

  auto app_data = app.app_data_dir();
  if (!app_data) return std::string("cannot find the application data directory");

  auto client = download_client(runtime, agent);
  if (!client) return std::move(client).error();

  auto local_data = app.local_app_data_dir();
  if (!local_data) return std::string("cannot find the local application data directory");
  auto installer = std::make_shared<install::Installer>(*client, *local_data / "game");
  if (auto kept = keep(registry, std::move(installer), "Installer"); !kept) return kept;

  auto source = std::make_shared<release::ReleaseSource>(config, *client, *app_data);
  if (auto kept = keep(registry, std::move(source), "ReleaseSource"); !kept) return kept;

  // Config moves into the session, where every later reader of an endpoint finds it.
  auto session = account::Session::create(runtime.executor(), std::move(config), agent);
  if (!session) return std::move(session).error();
  if (auto kept = keep(registry, std::move(*session), "Session"); !kept) return kept;

  if (auto kept = keep(registry, std::make_shared<account::PendingSignIn>(), "PendingSignIn"); !kept) return kept;
  auto game = std::make_shared<game::Game>();
  // The link to the application is cut when the application ends (app::run, quillmor-host).
  game->app.attach(app);
  if (auto kept = keep(registry, std::move(game), "Game"); !kept) return kept;
  if (auto kept = keep(registry, std::make_shared<game::crash::CrashReports>(), "CrashReports"); !kept) return kept;
  return {};
}

}  // namespace quillmor::app
