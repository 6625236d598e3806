#pragma once
// A preparation's download context: game and temporary folders, the installer's flags, a
// limiter, a reporter that keeps every record, and a client that trusts the server, which is the
// test file server or (end to end) the local services' CDN.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "base/url/url.h"
#include "http/client.h"
#include "install/progress.h"
#include "install/transfer.h"
#include "support/range_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quillmor::testing {

// The wait before a download's next attempt in tests: the attempts matter, not the seconds.
inline constexpr std::chrono::milliseconds kRetryWait{20};

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

// Everything but the server: the folders, flags, limiter, recording reporter, and a client and
// transfer made by `connect`.
class DownloadRig : public ::testing::Test {
 protected:
  TempDir dir;
  const std::filesystem::path game = dir / "game";
  const std::filesystem::path temp = dir / "game/.quillmor/tmp";
  async::Runtime runtime;
  async::WatchFlag cancel{false};
  async::WatchFlag pause{false};
  install::Limiter limiter;
  std::mutex records_mutex;
  std::vector<install::Progress> records;
  install::Reporter reporter{[this](const install::Progress& p) {
    std::lock_guard lock(records_mutex);
    records.push_back(p);
  }};
  std::shared_ptr<http::Client> client;
  std::optional<install::Transfer> transfer;
  // Every download of a test runs on this one strand, as the downloads of a preparation do.
  async::Executor strand = runtime.task_executor();

  void TearDown() override {
    transfer.reset();
    client.reset();
  }

  // A new client that trusts `ca_file` and gives up on a server silent for `read_timeout`, and a
  // transfer on it.
  void connect(const std::filesystem::path& ca_file, std::chrono::milliseconds read_timeout,
               const std::string& user_agent = "quillmor-tests") {
    std::filesystem::create_directories(temp);
    http::ClientOptions options;
    options.user_agent = user_agent;
    options.read_timeout = read_timeout;
    options.extra_ca_file = ca_file.string();
    auto created = http::Client::create(runtime.executor(), options);
    ASSERT_TRUE(created.ok()) << created.error().message;
    client = std::move(created).value();
    transfer.reset();
    auto folders = install::files::GameFolders::open(game);
    ASSERT_TRUE(folders.ok()) << folders.error().message();
    auto temp_folder = (*folders)->real(".quillmor/tmp");
    ASSERT_TRUE(temp_folder.ok()) << temp_folder.error().message();
    (*folders)->keep(".quillmor/tmp", *temp_folder);
    transfer.emplace(install::Transfer{client, *folders, *temp_folder, cancel.subscribe(), pause.subscribe(), limiter,
                                       reporter, kRetryWait});
  }

  std::uint64_t done_bytes() { return reporter.current().done_bytes; }

  std::vector<std::filesystem::path> part_files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) out.push_back(entry.path());
    return out;
  }

  // The size of the only part file, or none.
  std::optional<std::uintmax_t> part_size() const {
    auto parts = part_files();
    if (parts.size() != 1) return std::nullopt;
    std::error_code ec;
    auto size = std::filesystem::file_size(parts[0], ec);
    if (ec) return std::nullopt;
    return size;
  }

  // Starts a task on the downloads' strand; its value arrives through the future.
  template <class T>
  std::future<T> start(async::Task<T> task) {
    return quillmor::testing::start(strand, std::move(task));
  }

  template <class T>
  T finish(std::future<T>& future) {
    return quillmor::testing::finish(future, std::chrono::seconds(90), "the download");
  }

  template <class T>
  T run(async::Task<T> task) {
    auto future = start(std::move(task));
    return finish(future);
  }
};

// A rig against the test file server, in a downloading phase of `kPhaseBytes`.
class DownloadFixture : public DownloadRig {
 protected:
  quillmor::testing::RangeServer server;

  // Bytes of the phase: far more than any test moves, so the clamp cannot hide a miscount.
  static constexpr std::uint64_t kPhaseBytes = std::uint64_t{1} << 40;

  void SetUp() override {
    use_read_timeout(std::chrono::seconds(60));
    reporter.phase(install::Phase::Downloading, 1, kPhaseBytes);
  }

  void use_read_timeout(std::chrono::milliseconds timeout) { connect(server.ca_file(), timeout); }

  url::Url url(const std::string& path) const {
    auto parsed = url::Url::parse(server.url(path));
    EXPECT_TRUE(parsed.ok());
    return std::move(parsed).value();
  }
};

}  // namespace quillmor::testing
