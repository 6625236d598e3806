// One preparation of a game folder from a signed release on a CDN of the benchmark's own, as the
// prepare_game command runs it. The run script times it against reference tools.
//
//   quillmor-bench-prepare --cdn URL --ca FILE --key BASE64 --game DIR --data DIR
//                          [--full-check] [--watch-assets] [--trace]
//
// --key is the public key "staging-1" the channel is signed with. --watch-assets counts the asset
// objects that are opened during the run (through inotify on the object folders); --trace writes
// every progress record with its time to standard error. Prints
// "key=value" lines: result (the release id, or the error code), peak_rss_kb, assets_opened.

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands/prepare.h"
#include "async/runtime.h"
#include "base/config/config.h"
#include "base/url/url.h"
#include "bridge/outbox.h"
#include "game/game.h"
#include "http/client.h"
#include "install/installer.h"
#include "release/release_source.h"

namespace {

using namespace quillmor;
namespace fs = std::filesystem;

struct Options {
  std::string cdn;
  std::string ca;
  std::string key;
  std::string game;
  std::string data;
  bool full_check = false;
  bool watch_assets = false;
  bool trace = false;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "quillmor-bench-prepare: " << problem << "\n"
            << "usage: quillmor-bench-prepare --cdn URL --ca FILE --key BASE64 --game DIR --data DIR [--full-check] "
               "[--watch-assets]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--cdn") options.cdn = value();
    else if (arg == "--ca") options.ca = value();
    else if (arg == "--key") options.key = value();
    else if (arg == "--game") options.game = value();
    else if (arg == "--data") options.data = value();
    else if (arg == "--full-check") options.full_check = true;
    else if (arg == "--watch-assets") options.watch_assets = true;
    else if (arg == "--trace") options.trace = true;
    else usage("unknown argument " + arg);
  }
  if (options.cdn.empty() || options.game.empty() || options.data.empty()) {
    usage("--cdn, --game and --data are required");
  }
  return options;
}

// The page is not there; its records go nowhere, or with --trace to standard error with the
// time since the start, so that the time each phase takes can be read.
class NoPage : public bridge::Outbox {
 public:
  explicit NoPage(bool trace) : trace_(trace) {}
  void channel_record(std::uint64_t, std::string json) override {
    if (!trace_) return;
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
    std::fprintf(stderr, "%8.3f %s\n", since.count(), json.c_str());
  }
  void resolve(std::uint64_t, std::string) override {}
  void reject_error(std::uint64_t, std::string) override {}
  void reject_message(std::uint64_t, std::string) override {}

 private:
  bool trace_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Counts the files opened in the asset object folders while it lives.
class OpenedAssets {
 public:
  explicit OpenedAssets(const fs::path& objects) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) usage("inotify is not available");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(objects, error)) {
      if (entry.is_directory() && ::inotify_add_watch(fd_, entry.path().c_str(), IN_OPEN) < 0) {
        usage("cannot watch " + entry.path().string());
      }
    }
  }
  ~OpenedAssets() { ::close(fd_); }

  std::uint64_t count() {
    std::uint64_t n = 0;
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return n;
      for (char* p = buffer; p < buffer + got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(p);
        if (event->mask & IN_OPEN) ++n;
        p += sizeof(struct inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  async::Runtime runtime;

  // As the launcher's download client is built.
  http::ClientOptions client_options;
  client_options.user_agent = "Quillmor-Launcher/bench (macos; aarch64)";
  client_options.connect_timeout = std::chrono::seconds(10);
  client_options.read_timeout = std::chrono::seconds(30);
  client_options.total_timeout = std::nullopt;
  client_options.max_redirects = 0;
  client_options.allow_http2 = false;
  client_options.extra_ca_file = options.ca;
  auto client = http::Client::create(runtime.executor(), client_options);
  if (!client.ok()) usage("cannot create the client: " + client.error().message);

  auto cdn = url::Url::parse(options.cdn);
  auto api = url::Url::parse("https://127.0.0.1:9/v1/quillmor");
  auto site = url::Url::parse("https://127.0.0.1:9");
  if (!cdn || !api || !site) usage("bad CDN URL " + options.cdn);
  const config::Config config{*api, *site, *cdn, config::Environment::Staging};
  release::ReleaseSource source(config, *client, options.data,
                                release::ReleaseSource::Options{{{"staging-1", options.key}}, std::chrono::seconds(2)});
  std::string asset_base = options.cdn;
  while (!asset_base.empty() && asset_base.back() == '/') asset_base.pop_back();
  install::Installer installer(*client, options.game, install::InstallerOptions{asset_base});
  game::Game game;

  std::optional<OpenedAssets> watch;
  if (options.watch_assets) watch.emplace(fs::path(options.game) / "assets" / "objects");

  bridge::ProgressChannel progress(std::make_shared<NoPage>(options.trace), 1);
  std::promise<Result<app::commands::ReleaseInfo>> answer;
  auto future = answer.get_future();
  auto body = [](release::ReleaseSource* from, install::Installer* into, game::Game* handle, bool full,
                 bridge::ProgressChannel channel,
                 std::promise<Result<app::commands::ReleaseInfo>>* out) -> async::Task<void> {
    out->set_value(co_await app::commands::prepare_game(*from, *into, *handle, release::schema::Channel::Stable, full,
                                                        std::move(channel)));
  };
  async::spawn(runtime.task_executor(), body(&source, &installer, &game, options.full_check, progress, &answer),
               [&answer](std::exception_ptr failure) {
                 if (failure) answer.set_exception(failure);
               });
  const auto result = future.get();

  struct rusage usage_now {};
  ::getrusage(RUSAGE_SELF, &usage_now);
  std::cout << "result=" << (result.ok() ? result->release_id : result.error().code()) << "\n";
  std::cout << "peak_rss_kb=" << usage_now.ru_maxrss << "\n";
  if (watch) std::cout << "assets_opened=" << watch->count() << "\n";
  return result.ok() ? 0 : 1;
}
