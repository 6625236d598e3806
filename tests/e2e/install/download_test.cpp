// Downloads from the local CDN with its fault modes switched on: every fault ends in a verified
// file or in the right error, never in a corrupt file at the destination, a part file left
// behind, or a progress record that counts more bytes than the phase has.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "install/download_all.h"
#include "install/download_fixture.h"
#include "install/files/game_dir.h"
#include "install/files/hasher.h"
#include "install/installer.h"
#include "support/files.h"
#include "support/local_services.h"
#include "support/run_task.h"

namespace quillmor::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmor::testing::LocalServices;
using testing::random_bytes;
using testing::read_file;
using testing::write_file;

std::string sha256(std::string_view bytes) {
  files::Hasher hasher(files::HashKind::Sha256);
  hasher.update(bytes);
  return hasher.finish();
}

class CdnDownload : public testing::DownloadRig {
 protected:
  std::optional<LocalServices> services;
  fs::path folder;  // the CDN's folder of this test

  void SetUp() override {
    auto found = LocalServices::find();
    ASSERT_TRUE(found) << found.error();
    services = std::move(*found);
    folder = services->state() / "cdn" / "e2e-install";
    fs::create_directories(folder);
    // The launcher waits 30 s for a silent server; the stall cases need not take that long.
    connect(services->state() / "ca.pem", 2s, "quillmor-e2e");
    clear_faults();
  }

  void TearDown() override {
    if (client) clear_faults();
    DownloadRig::TearDown();
  }

  void clear_faults() { services->admin(runtime, *client, "DELETE", "/internal/faults"); }
  void add_fault(const std::string& rule) {
    services->admin(runtime, *client, "POST", "/internal/faults", nlohmann::json::parse(rule));
  }

  // Puts a file on the CDN and answers its target.
  Target publish(const std::string& name, const std::string& body) {
    write_file(folder / name, body);
    auto url = url::Url::parse(std::string(build::settings().cdn_url) + "/e2e-install/" + name);
    EXPECT_TRUE(url.ok());
    return Target{files::HashKind::Sha256, sha256(body), "files/" + name, std::move(url).value(), body.size(), false};
  }

  static std::string path_of(const std::string& name) { return "/e2e-install/" + name; }

  // The Range headers of the CDN's logged requests for `path`, from log entry `from` on, sorted
  // (a stalled answer is logged only when it ends, after the request that replaced it).
  std::vector<std::string> logged_ranges(const std::string& path, std::size_t from) {
    std::vector<std::string> out;
    const auto log = services->request_log();
    for (std::size_t n = from; n < log.size(); ++n) {
      const auto& entry = log[n];
      if (entry.value("service", "") != "cdn" || entry.value("path", "") != path) continue;
      out.push_back(entry["headers"].value("range", "-"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::size_t log_entries() { return services->request_log().size(); }

  // The phases get far more bytes than the downloads move, so that the reporter's clamp cannot
  // hide a miscount; no record may count more than `most`.
  static constexpr std::uint64_t kPhaseBytes = std::uint64_t{1} << 40;
  void expect_sound_progress(std::uint64_t most) {
    std::lock_guard lock(records_mutex);
    for (const auto& p : records) EXPECT_LE(p.done_bytes, most);
  }
  bool no_part_files() const { return fs::is_empty(temp); }
};

TEST_F(CdnDownload, EveryFaultEndsInTheRightOutcome) {
  struct Case {
    std::string name;
    std::vector<std::string> rules;
    std::string code;  // empty: the download succeeds
    // The Range headers the CDN saw, sorted ("-": none); empty: not looked at.
    std::vector<std::string> ranges = {};
  };
  const std::vector<Case> cases = {
      {"plain.bin", {}, "", {"-"}},
      {"dropped.bin", {R"({"fault":"drop","after":70000,"times":1})"}, "", {"-", "bytes=70000-"}},
      {"stalled.bin", {R"({"fault":"stall","after":70000,"seconds":600,"times":1})"}, "", {"-", "bytes=70000-"}},
      {"stalled-head.bin", {R"({"fault":"stall","before_head":true,"seconds":600,"times":1})"}, "", {"-", "-"}},
      {"range-ignored.bin",
       {R"({"fault":"drop","after":70000,"times":1})", R"({"fault":"ignore_range","times":1})"},
       "",
       {"-", "bytes=70000-"}},
      {"wrong-range.bin",
       {R"({"fault":"drop","after":70000,"times":1})", R"({"fault":"wrong_content_range","times":1})"},
       "",
       {"-", "-", "bytes=70000-"}},
      {"server-error-once.bin", {R"({"fault":"server_error","times":1})"}, "", {"-", "-"}},
      {"flipped-once.bin", {R"({"fault":"flip_byte","times":1})"}, "", {"-", "-"}},
      {"server-error.bin", {R"({"fault":"server_error"})"}, "network_error"},
      {"redirect.bin", {R"({"fault":"redirect","location":"/e2e-install/plain.bin"})"}, "network_error"},
      {"wrong-range-always.bin", {R"({"fault":"wrong_content_range"})"}, "network_error"},
      {"flipped.bin", {R"({"fault":"flip_byte"})"}, "download_corrupted"},
      {"oversize.bin", {R"({"fault":"oversize"})"}, "download_corrupted"},
      {"oversize-chunked.bin", {R"({"fault":"oversize","chunked":true})"}, "download_corrupted"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string body = random_bytes(300'000, static_cast<unsigned>(i + 1));
    Target target = publish(c.name, body);
    for (const auto& rule : c.rules) {
      std::string spec = rule;
      spec.insert(1, R"("service":"cdn","path":")" + path_of(c.name) + R"(",)");
      add_fault(spec);
    }
    reporter.phase(Phase::Downloading, 1, kPhaseBytes);
    const std::size_t log_from = log_entries();
    ::testing::internal::CaptureStderr();
    auto result = run(download_one(*transfer, target));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    clear_faults();

    const fs::path destination = files::resolve(game, target.path);
    if (c.code.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().code() << "\n" << logged;
      EXPECT_EQ(read_file(destination), body);
      EXPECT_EQ(result->second.hash, target.hash);
      EXPECT_EQ(reporter.current().done_bytes, body.size());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code(), c.code);
      EXPECT_FALSE(fs::exists(destination));
      EXPECT_NE(logged.find(": " + c.code + " (attempt 3)\n"), std::string::npos) << logged;
      EXPECT_EQ(reporter.current().done_bytes, 0u);
    }
    EXPECT_TRUE(no_part_files());
    if (!c.ranges.empty()) {
      // The stalled answer is logged when it ends, a little after the client gave it up.
      EXPECT_TRUE(testing::wait_for([&] { return logged_ranges(path_of(c.name), log_from) == c.ranges; }, 10s));
    }
  }
  expect_sound_progress(300'000);
}

TEST_F(CdnDownload, BatchWithFaultsLeavesOnlyVerifiedFiles) {
  std::vector<Target> targets;
  std::vector<std::string> bodies;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "batch" + std::to_string(i) + ".bin";
    bodies.push_back(random_bytes(20'000 + 7'919 * static_cast<std::size_t>(i), 1000 + i));
    targets.push_back(publish(name, bodies.back()));
  }
  // Each file meets fewer faults than it has attempts, however quickly its retries come.
  add_fault(R"({"service":"cdn","path":"/e2e-install/batch1.bin","fault":"drop","after":5000,"times":2})");
  add_fault(R"({"service":"cdn","path":"/e2e-install/batch1[0-1].bin","fault":"drop","after":5000,"times":2})");
  add_fault(R"({"service":"cdn","path":"/e2e-install/batch2.bin","fault":"flip_byte","times":2})");
  add_fault(R"({"service":"cdn","path":"/e2e-install/batch20.bin","fault":"flip_byte","times":1})");
  // One file whose resume is answered from byte 0: the download must start over, not append.
  add_fault(R"({"service":"cdn","path":"/e2e-install/batch7.bin","fault":"drop","after":5000,"times":1})");
  add_fault(R"({"service":"cdn","path":"/e2e-install/batch7.bin","fault":"ignore_range","times":1})");
  std::uint64_t total = 0;
  for (const auto& b : bodies) total += b.size();
  reporter.phase(Phase::Downloading, targets.size(), kPhaseBytes);

  files::VerifiedIndex index;
  ::testing::internal::CaptureStderr();
  auto result = run(Installer::download_all(*transfer, targets, index));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.error().code();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(read_file(files::resolve(game, targets[i].path)), bodies[i]);
    EXPECT_EQ(index.files.at(targets[i].path).hash, targets[i].hash);
  }
  EXPECT_EQ(reporter.current().done_files, targets.size());
  EXPECT_EQ(reporter.current().done_bytes, total);
  EXPECT_TRUE(no_part_files());
  expect_sound_progress(total);
}

TEST_F(CdnDownload, FailedBatchLeavesNoCorruptFile) {
  std::vector<Target> targets;
  for (int i = 0; i < 12; ++i)
    targets.push_back(publish("failing" + std::to_string(i) + ".bin", random_bytes(40'000, 50 + i)));
  add_fault(R"({"service":"cdn","path":"/e2e-install/failing*.bin","fault":"flip_byte"})");
  reporter.phase(Phase::Downloading, targets.size(), kPhaseBytes);
  files::VerifiedIndex index;
  ::testing::internal::CaptureStderr();
  auto result = run(Installer::download_all(*transfer, targets, index));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "download_corrupted");
  for (const auto& t : targets) EXPECT_FALSE(fs::exists(files::resolve(game, t.path)));
  EXPECT_TRUE(index.files.empty());
  expect_sound_progress(12 * 40'000);
}

}  // namespace
}  // namespace quillmor::install
