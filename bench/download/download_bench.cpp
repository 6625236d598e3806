// Times the launcher's batch download of a list of files into an empty game directory, or,
// with --limit, measures the rate the speed limiter holds it to. The run script compares the
// figures with reference tools run in the same session.
//
//   quillmor-bench-download --targets FILE --game DIR --ca FILE [--http1]
//                           [--limit BYTES_PER_SECOND --seconds N]
//
// FILE has one target per line: "sha1" or "sha256", the hash, the size, the URL and the
// relative path, separated by tabs. Prints "key=value" lines.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.h"
#include "base/url/url.h"
#include "http/client.h"
#include "install/files/verified_index.h"
#include "install/installer.h"
#include "install/limiter.h"
#include "install/progress.h"
#include "install/target.h"
#include "install/transfer.h"

namespace {

using namespace quillmor;
using Clock = std::chrono::steady_clock;

// Command-line settings. A limit of zero makes main time the whole download. A limit above zero
// makes it measure the rate instead. The seconds field is read only in that rate mode.
struct Options {
  std::string targets;
  std::string game;
  std::string ca;
  bool http1 = false;
  std::uint64_t limit = 0;
  unsigned seconds = 10;
};

// Exits with status 2, so the run script can tell a bad invocation from a failed download, which
// returns 1.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "quillmor-bench-download: " << problem << "\n"
            << "usage: quillmor-bench-download --targets FILE --game DIR --ca FILE [--http1] "
               "[--limit BYTES_PER_SECOND --seconds N]\n";
  std::exit(2);
}

// Each option that takes a value reads it through the value lambda, which also advances i past it.
// A --limit or --seconds value that is not a number makes std::stoull or std::stoul throw.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--targets") options.targets = value();
    else if (arg == "--game") options.game = value();
    else if (arg == "--ca") options.ca = value();
    else if (arg == "--http1") options.http1 = true;
    else if (arg == "--limit") options.limit = std::stoull(value());
    else if (arg == "--seconds") options.seconds = static_cast<unsigned>(std::stoul(value()));
    else usage("unknown argument " + arg);
  }
  if (options.targets.empty() || options.game.empty()) usage("--targets and --game are required");
  return options;
}

std::vector<install::Target> read_targets(const std::string& file) {
  std::ifstream in(file);
  if (!in) usage("cannot read " + file);
  std::vector<install::Target> targets;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string kind, hash, size, url, path;
    std::getline(fields, kind, '\t');
    std::getline(fields, hash, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, url, '\t');
    std::getline(fields, path, '\t');
    auto parsed = url::Url::parse(url);
    if (!parsed.ok()) usage("bad URL " + url);
    targets.push_back(
        install::Target{kind == "sha1" ? install::files::HashKind::Sha1 : install::files::HashKind::Sha256, hash, path,
                        std::move(parsed).value(), std::stoull(size), true});
  }
  return targets;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::vector<install::Target> targets = read_targets(options.targets);
  // Sums the declared sizes, not the bytes actually received. The sum sets the reporter's phase
  // total and is what gets printed as bytes. It must be computed here, because targets is moved
  // into the task below.
  std::uint64_t total_bytes = 0;
  for (const auto& t : targets) total_bytes += t.size;

  async::Runtime runtime;
  http::ClientOptions client_options;
  client_options.user_agent = "Quillmor-Launcher/bench";
  client_options.read_timeout = std::chrono::seconds(30);
  client_options.allow_http2 = !options.http1;
  client_options.extra_ca_file = options.ca;
  auto client = http::Client::create(runtime.executor(), client_options);
  if (!client.ok()) usage("cannot create the client: " + client.error().message);

  auto folders = install::files::GameFolders::open(options.game);
  if (!folders.ok()) usage("cannot open the game folder: " + folders.error().message());
  // The Transfer constructor takes this temporary folder, so it is resolved inside the game folder
  // before the transfer is built.
  auto temp = (*folders)->real(".quillmor/tmp");
  if (!temp.ok()) usage("cannot make the temporary folder: " + temp.error().message());
  (*folders)->keep(".quillmor/tmp", *temp);
  // Only cancel is ever set, and only in limit mode, to stop the download once the window is
  // measured.
  async::WatchFlag cancel(false), pause(false);
  install::Limiter limiter;
  limiter.set(options.limit);
  // The callback drops every record. The rate mode polls reporter.current() for done_bytes
  // instead.
  install::Reporter reporter([](const install::Progress&) {});
  reporter.phase(install::Phase::Downloading, targets.size(), total_bytes);
  // The transfer holds the client, folders, limiter and reporter by reference. Every path in main
  // waits on the task before these locals go out of scope.
  install::Transfer transfer{*client, *folders, *temp, cancel.subscribe(), pause.subscribe(), limiter, reporter};
  install::files::VerifiedIndex index;

  // The task fulfils this promise with an empty string on success, or with the error code.
  std::promise<std::string> outcome;
  auto done = outcome.get_future();
  const auto started = Clock::now();
  // The coroutine takes its inputs as parameters rather than captures, so they live in its own
  // frame. The target list is moved in, which leaves targets empty from here on.
  async::spawn(runtime.task_executor(),
               [](install::Transfer& t, std::vector<install::Target> list, install::files::VerifiedIndex& i,
                  std::promise<std::string>& out) -> async::Task<void> {
                 auto result = co_await install::Installer::download_all(t, std::move(list), i);
                 out.set_value(result.ok() ? std::string() : result.error().code());
               }(transfer, std::move(targets), index, outcome));

  // The rate is the growth in done_bytes over the window divided by its real length. For example,
  // growth from 1,000,000 to 6,000,000 bytes over 5.0 s prints 1000000. A download that finishes
  // inside the window prints a lower rate.
  if (options.limit > 0) {
    // Steady state: skip the first second (connections, the first pieces), then count.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::uint64_t from = reporter.current().done_bytes;
    const auto measured_from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    const std::uint64_t to = reporter.current().done_bytes;
    const double elapsed = std::chrono::duration<double>(Clock::now() - measured_from).count();
    // Cancel, then wait for the task to end, so it stops before the references it holds go away.
    cancel.set(true);
    done.wait();
    std::printf("limit_bytes_per_s=%llu\nmeasured_bytes_per_s=%.0f\n", static_cast<unsigned long long>(options.limit),
                static_cast<double>(to - from) / elapsed);
    return 0;
  }

  // Blocks until download_all finishes. The timing covers everything since started, including
  // connection setup.
  const std::string error = done.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // ru_maxrss is the peak resident set size of the whole process. On Linux it is given in
  // kilobytes.
  struct rusage usage_now {};
  ::getrusage(RUSAGE_SELF, &usage_now);
  if (!error.empty()) {
    std::fprintf(stderr, "quillmor-bench-download: failed: %s\n", error.c_str());
    return 1;
  }
  // The files count comes from the index that download_all filled in.
  std::printf("seconds=%.3f\nbytes=%llu\nfiles=%zu\npeak_rss_kb=%ld\n", seconds,
              static_cast<unsigned long long>(total_bytes), index.files.size(), usage_now.ru_maxrss);
  return 0;
}
