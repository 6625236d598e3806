// Self-update through quillmor-host against the local services: a copy of the host is the
// executable that an update replaces, the services publish good and bad updates, and Debian's
// minisign checks what they publish independently of the launcher.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text/hex.h"
#include "platform/fs.h"
#include "support/child_process.h"
#include "support/local_services.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::LocalServices;

std::string sha256_of(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? text::sha256_hex(*bytes) : std::string("unreadable");
}

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = LocalServices::find();
    ASSERT_TRUE(found) << found.error();
    services.emplace(std::move(*found));
    fs::create_directories(dir / "bin");
    fs::copy_file(testing::helper_program("quillmor-host"), executable);
    fs::permissions(executable, fs::perms(0755));
    original = sha256_of(executable);
  }
  void TearDown() override {
    if (services) services->run_tool({"publish-update", "--clear"});
  }

  nlohmann::json publish(std::vector<std::string> args) {
    args.insert(args.begin(), "publish-update");
    return nlohmann::json::parse(services->run_tool(args));
  }

  std::unique_ptr<ChildProcess> start_host() {
    std::vector<std::string> env = testing::environment_with(
        {"XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
         "XDG_CACHE_HOME=" + (dir / "cache").string(), "HOME=" + (dir / "home").string()});
    return std::make_unique<ChildProcess>(ChildOptions{executable, {}, env, std::nullopt});
  }

  // Sends one call and collects its lines up to and including the answer.
  static std::vector<std::string> call(ChildProcess& host, const std::string& id, const std::string& line) {
    host.write(id + " " + line + "\n");
    std::vector<std::string> lines;
    while (auto next = host.read_line(std::chrono::seconds(90))) {
      if (!next->starts_with(id + " ")) continue;
      lines.push_back(next->substr(id.size() + 1));
      if (!lines.back().starts_with("progress ")) break;
    }
    return lines;
  }

  static std::string answer(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

  std::size_t bundle_requests(const std::string& url) const {
    const auto path = url.substr(url.find('/', std::string("https://").size()));
    std::size_t n = 0;
    for (const auto& entry : services->request_log()) n += entry.value("path", "") == path;
    return n;
  }

  std::optional<LocalServices> services;
  testing::TempDir dir;
  const fs::path executable = dir / "bin" / "quillmor-host";
  std::string original;
  static constexpr const char* kInstall0_2_1 = R"(install_update {"version":"0.2.1","onProgress":{"$channel":true}})";
};

TEST_F(UpdateTest, AGoodUpdateIsVerifiedSwappedInAndHoldsThePermitForTheRestart) {
  const auto published = publish({"--version", "0.2.1"});

  // An independent verifier accepts what the services publish.
  const auto bundle = published["bundle"].get<std::string>();
  const auto public_key = published["publicKey"].get<std::string>();
  auto verified = testing::run_to_end(
      ChildOptions{"/usr/bin/minisign", {"-V", "-q", "-m", bundle, "-p", public_key}, std::nullopt, {}}, "");
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  auto host = start_host();
  EXPECT_EQ(answer(call(*host, "1", "check_update")), R"(ok {"version":"0.2.1"})");
  const auto lines = call(*host, "2", kInstall0_2_1);
  EXPECT_EQ(answer(lines), "ok null");
  // The game permit stays held: nothing may start before the restart.
  EXPECT_EQ(
      answer(call(*host, "3", R"(prepare_game {"channel":"stable","fullCheck":false,"onProgress":{"$channel":true}})")),
      R"(err {"code":"game_busy"})");
  host->close_stdin();
  const std::string out = host->read_all_stdout();
  const std::string err = host->read_all_stderr();
  EXPECT_EQ(host->wait(), 0) << err;
  EXPECT_EQ(out.find("2 progress"), std::string::npos) << "a record after the answer: " << out;
  EXPECT_NE(err.find("quillmor: host: restart requested"), std::string::npos) << err;

  // Rising records, the first for the first piece, at most one per whole percent.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size() - 1, 101u);
  std::uint64_t last = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    auto record = nlohmann::json::parse(lines[i].substr(std::string("progress ").size()));
    EXPECT_EQ(record["total"], published["size"]);
    EXPECT_GT(record["downloaded"].get<std::uint64_t>(), last);
    last = record["downloaded"];
  }

  EXPECT_EQ(sha256_of(executable), published["sha256"].get<std::string>());
  struct stat info {};
  ASSERT_EQ(::stat(executable.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Nothing is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "bin")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"quillmor-host"});
}

TEST_F(UpdateTest, ABadSignatureIsInvalidAndLeavesTheExecutable) {
  for (const char* bad : {"flipped-byte", "other-key", "other-version", "no-version", "bad-base64"}) {
    SCOPED_TRACE(bad);
    const auto published = publish({"--version", "0.2.1", "--bad", bad, "--size", "300000"});
    auto host = start_host();
    EXPECT_EQ(answer(call(*host, "1", "check_update")), R"(ok {"version":"0.2.1"})");
    EXPECT_EQ(answer(call(*host, "2", kInstall0_2_1)), R"(err {"code":"update_invalid"})");
    std::size_t expected_lines = 1;
    if (std::string_view(bad) == "flipped-byte") {
      // The same version again, without a new check: downloaded again, refused again.
      EXPECT_EQ(answer(call(*host, "3", kInstall0_2_1)), R"(err {"code":"update_invalid"})");
      expected_lines = 2;
    }
    host->close_stdin();
    const std::string err = host->read_all_stderr();
    EXPECT_EQ(host->wait(), 0) << err;
    EXPECT_EQ(count_of(err, "quillmor: launcher update: "), expected_lines) << err;
    EXPECT_EQ(sha256_of(executable), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bin"), fs::directory_iterator()), 1);
    if (expected_lines == 2) {
      auto log =
          services->await_log([&](const auto&) { return bundle_requests(published["url"].get<std::string>()) >= 2; });
      EXPECT_TRUE(log) << "the retry did not download again";
    }
  }
}

TEST_F(UpdateTest, DescriptionAndBundleAnswersMapToTheirCodes) {
  struct Case {
    std::vector<std::string> publish;
    const char* check;
    const char* install;  // null: not tried
  };
  const Case cases[] = {
      {{"--version", "0.2.1", "--bad", "no-description"}, R"(err {"code":"update_failed"})", nullptr},
      {{"--version", "0.2.1", "--bad", "no-content"}, "ok null", nullptr},
      {{"--version", "0.2.0", "--size", "1000"}, "ok null", nullptr},
      {{"--version", "0.1.9", "--size", "1000"}, "ok null", nullptr},
      {{"--version", "0.2.1", "--bad", "no-bundle"}, R"(ok {"version":"0.2.1"})", R"(err {"code":"network_error"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.publish.back());
    publish(c.publish);
    auto host = start_host();
    EXPECT_EQ(answer(call(*host, "1", "check_update")), c.check);
    if (c.install) {
      EXPECT_EQ(answer(call(*host, "2", kInstall0_2_1)), c.install);
    }
    host->close_stdin();
    const std::string err = host->read_all_stderr();
    EXPECT_EQ(host->wait(), 0) << err;
    EXPECT_EQ(sha256_of(executable), original);
  }
}

TEST_F(UpdateTest, AStalledDownloadEndsAsANetworkErrorAndFreesThePermit) {
  const auto published = publish({"--version", "0.2.1", "--bad", "stall", "--size", "1000000"});
  auto host = start_host();
  EXPECT_EQ(answer(call(*host, "1", "check_update")), R"(ok {"version":"0.2.1"})");
  EXPECT_EQ(answer(call(*host, "2", kInstall0_2_1)), R"(err {"code":"network_error"})");
  EXPECT_EQ(sha256_of(executable), original);
  // The stall met the first download only: the permit is free, so the retry runs and installs.
  EXPECT_EQ(answer(call(*host, "3", kInstall0_2_1)), "ok null");
  host->close_stdin();
  host->read_all_stderr();
  EXPECT_EQ(host->wait(), 0);
  EXPECT_EQ(sha256_of(executable), published["sha256"].get<std::string>());
}

}  // namespace
}  // namespace quillmor
