// The release source against releases made by the local services' publishing tool, served by
// nginx with the services' certificate from a CDN folder of this test's own (so that no other
// test's publication can interfere). Every fetch runs in a process of its own, as a launcher
// started again would, sharing only the data folder.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "async/runtime.h"
#include "base/config/config.h"
#include "base/error/error.h"
#include "build_settings.h"
#include "http/client.h"
#include "release/release_source.h"
#include "support/files.h"
#include "support/local_services.h"
#include "support/loopback_client.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace quillmor::release {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What one fetch in a fresh process ended with: "ok" and the release id, or the page's code and,
// for "manifest_invalid", the diagnostic message.
struct Outcome {
  std::string code;
  std::string detail;
};

class ReleaseChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = testing::LocalServices::find();
    ASSERT_TRUE(services) << services.error();
    services_ = std::move(*services);
    state_ = services_->state().string();
    cdn_root_ = folder_ / "cdn";
    data_dir_ = folder_ / "data";
    game_dir_ = folder_ / "game";
    fs::create_directories(cdn_root_);
    port_ = testing::unused_port();
    services_->run_tool({"nginx", "start", "--port", std::to_string(port_), "--root", cdn_root_.string()});
    nginx_started_ = true;
  }

  void TearDown() override {
    if (nginx_started_) services_->run_tool({"nginx", "stop", "--port", std::to_string(port_)});
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Publishes the demo release; `options` are more arguments of the publishing tool.
  nlohmann::json publish(const std::vector<std::string>& options = {}, const std::string& channel = "stable") {
    std::vector<std::string> args = {"publish",   "--cdn-root", cdn_root_.string(), "--base-url", origin(),
                                     "--channel", channel};
    args.insert(args.end(), options.begin(), options.end());
    std::string output = services_->run_tool(args);
    auto summary = nlohmann::json::parse(output.substr(output.rfind('{')), nullptr, false);
    EXPECT_TRUE(summary.is_object()) << output;
    return summary;
  }

  fs::path channel_file(const std::string& name) const { return cdn_root_ / "v1" / "channels" / name; }
  fs::path manifest_file(const std::string& release_id) const {
    return cdn_root_ / "v1" / "releases" / release_id / "manifest.json";
  }

  // One fetch of "stable" in a child process that builds everything as start-up does.
  Outcome fetch_in_new_process() {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
      ADD_FAILURE() << "pipe";
      return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      const std::string text = fetch_here();
      ssize_t ignored = ::write(pipe_ends[1], text.data(), text.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while ((got = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0)
      text.append(buffer.data(), static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fetching process failed";
    const auto newline = text.find('\n');
    return {text.substr(0, newline), newline == std::string::npos ? "" : text.substr(newline + 1)};
  }

  // Runs in the child: the test process has started no threads before the fork.
  std::string fetch_here() {
    async::Runtime runtime;
    http::ClientOptions options;
    options.user_agent = "quillmor-e2e";
    options.read_timeout = 30s;
    options.extra_ca_file = std::string(build::settings().extra_ca_file);
    auto client = http::Client::create(runtime.executor(), options);
    if (!client) return "client\n" + client.error().message;
    auto loaded = config::from_settings(build::settings().environment, origin(), build::settings().api_url,
                                        build::settings().site_url);
    if (!loaded) return "config\n" + loaded.error();
    ReleaseSource source(*loaded, *client, data_dir_);
    auto manifest = testing::run(runtime, source.fetch(schema::Channel::Stable));
    if (!manifest) return to_error(manifest.error()).code() + "\n" + manifest.error().message();
    return "ok\n" + manifest->release_id;
  }

  Outcome expect_refused(const std::string& code, const std::string& what) {
    const std::string before = read_file(data_dir_ / "channels.json");
    Outcome outcome = fetch_in_new_process();
    EXPECT_EQ(outcome.code, code) << what << ": " << outcome.detail;
    EXPECT_EQ(read_file(data_dir_ / "channels.json"), before) << what;
    return outcome;
  }

  std::optional<testing::LocalServices> services_;
  std::string state_;
  testing::TempDir folder_;
  fs::path cdn_root_, data_dir_, game_dir_;
  unsigned short port_ = 0;
  bool nginx_started_ = false;
};

TEST_F(ReleaseChannelTest, APublishedReleaseIsAcceptedAndRecordedAcrossProcesses) {
  auto first = publish();
  Outcome outcome = fetch_in_new_process();
  ASSERT_EQ(outcome.code, "ok") << outcome.detail;
  EXPECT_EQ(outcome.detail, first["releaseId"].get<std::string>());
  auto state = nlohmann::json::parse(read_file(data_dir_ / "channels.json"));
  EXPECT_EQ(state["channels"]["staging/stable"]["sequence"], first["sequence"]);

  // A newer publication replaces the entry; fetching it again changes nothing.
  auto second = publish();
  ASSERT_EQ(fetch_in_new_process().code, "ok");
  const std::string recorded = read_file(data_dir_ / "channels.json");
  EXPECT_EQ(nlohmann::json::parse(recorded)["channels"]["staging/stable"]["sequence"], second["sequence"]);
  ASSERT_EQ(fetch_in_new_process().code, "ok");
  EXPECT_EQ(read_file(data_dir_ / "channels.json"), recorded);
  EXPECT_EQ(entries_of(data_dir_), std::vector<std::string>{"channels.json"});
  EXPECT_FALSE(fs::exists(game_dir_));
}

TEST_F(ReleaseChannelTest, RollbackProtectionHoldsAfterARestart) {
  auto accepted = publish();
  ASSERT_EQ(fetch_in_new_process().code, "ok");
  // A correctly signed but older pointer, as a replaying cache would serve it.
  publish({"--bad", "older-sequence"});
  expect_refused("manifest_rollback", "older sequence");
  // The same sequence with another release.
  publish({"--sequence", std::to_string(accepted["sequence"].get<std::uint64_t>())});
  expect_refused("manifest_rollback", "same sequence, other pointer");
  // A fresh publication is accepted again.
  publish();
  EXPECT_EQ(fetch_in_new_process().code, "ok");
}

TEST_F(ReleaseChannelTest, HostilePublicationsEndInTheirCodesAndChangeNothing) {
  publish();
  ASSERT_EQ(fetch_in_new_process().code, "ok");

  publish({"--bad", "unsigned"});
  expect_refused("manifest_signature_invalid", "unsigned");
  publish({"--bad", "other-key"});
  expect_refused("manifest_signature_invalid", "other key");
  publish({"--bad", "other-environment"});
  EXPECT_EQ(expect_refused("manifest_invalid", "other environment").detail, "pointer is for prod/stable");
  publish({"--bad", "invalid-manifest"});
  EXPECT_EQ(expect_refused("manifest_invalid", "invalid manifest").detail, "path \"mods/../../outside.jar\"");

  // The beta pointer served as the stable one.
  publish({}, "beta");
  fs::copy_file(channel_file("beta.json"), channel_file("stable.json"), fs::copy_options::overwrite_existing);
  fs::copy_file(channel_file("beta.json.sig"), channel_file("stable.json.sig"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(expect_refused("manifest_invalid", "other channel").detail, "pointer is for staging/beta");

  // A manifest changed after it was signed for: one byte more, then one byte different.
  auto good = publish();
  const fs::path manifest = manifest_file(good["releaseId"].get<std::string>());
  const std::string bytes = read_file(manifest);
  write_file(manifest, bytes + " ");
  EXPECT_EQ(expect_refused("manifest_invalid", "longer manifest").detail,
            origin() + "/v1/releases/" + good["releaseId"].get<std::string>() + "/manifest.json is larger than " +
                std::to_string(bytes.size()) + " bytes");
  std::string changed = bytes;
  changed[changed.size() / 2] = changed[changed.size() / 2] == ' ' ? '\t' : ' ';
  write_file(manifest, changed);
  EXPECT_EQ(expect_refused("manifest_invalid", "changed manifest").detail, "manifest sha256 or size mismatch");

  // An oversize pointer.
  write_file(channel_file("stable.json"), read_file(channel_file("stable.json")) + std::string(65536, ' '));
  EXPECT_EQ(expect_refused("manifest_invalid", "oversize pointer").detail,
            origin() + "/v1/channels/stable.json is larger than 65536 bytes");

  EXPECT_FALSE(fs::exists(game_dir_));
  EXPECT_EQ(entries_of(data_dir_), std::vector<std::string>{"channels.json"});
}

}  // namespace
}  // namespace quillmor::release
