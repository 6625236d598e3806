/*
 * Tests how the self-update component labels failures of its description check and its bundle
 * download, using a test CDN over https with a plain-http server beside it. The fixture builds
 * each component with the CDN's CA file, the test signer's public key and a stand-alone launcher
 * file in a temporary folder. `check()` and `download()` run the component's tasks to completion
 * on the fixture's runtime. Each case table is walked under SCOPED_TRACE, so a failing assertion
 * names its case. The expected kind is compared as text, so a mismatch prints a readable name
 * rather than an enum value.
 */
#include "updater/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "async/runtime.h"
#include "support/files.h"
#include "support/http_peer.h"
#include "support/loopback_client.h"
#include "support/minisign_signer.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/test_cdn.h"
#include "updater/description.h"

namespace quillmor::updater {
namespace {

namespace fs = std::filesystem;
using testing::CdnReply;

// Kind names for EXPECT_STREQ, so a mismatch prints "network" against "failed"; "?" covers a value
// outside the three enumerators.
const char* kind_name(UpdateFailure::Kind kind) {
  switch (kind) {
    case UpdateFailure::Kind::Invalid: return "invalid";
    case UpdateFailure::Kind::Network: return "network";
    case UpdateFailure::Kind::Failed: return "failed";
  }
  return "?";
}

// The platform entry is keyed by `platform_key()`, so the component finds it for whatever platform
// the test runs on.
std::string description_naming(const std::string& bundle_url) {
  return R"({"version":"0.2.1","notes":"","platforms":{")" + platform_key() + R"(":{"url":")" + bundle_url +
         R"(","signature":"c2ln"}}})";
}

// The component against a CDN of the test's own over https, and a plain-http origin beside it.
class SelfUpdateTest : public ::testing::Test {
 protected:
  // The default cap of 1 << 20 is 1,048,576 bytes; the first test passes smaller caps to reach the
  // size limit.
  std::unique_ptr<SelfUpdate> component(std::uint64_t max_description_size = 1 << 20) {
    SelfUpdateOptions options;
    options.own_version = "0.2.0";
    options.executable = executable;
    options.extra_ca_file = cdn.ca_file().string();
    options.max_description_size = max_description_size;
    auto key = minisign::read_public_key_setting(signer.key_setting());
    EXPECT_TRUE(key);
    auto made = SelfUpdate::create(runtime.executor(), *key, std::move(options));
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return std::move(*made);
  }

  Result<std::optional<Update>, UpdateFailure> check(SelfUpdate& self_update, const std::string& endpoint) {
    auto url = url::Url::parse(endpoint);
    EXPECT_TRUE(url) << endpoint;
    return testing::run(runtime, self_update.check(*url));
  }

  // Every download asks for version 0.2.1 at `bundle_url`, so only the URL differs between cases.
  Result<fs::path, UpdateFailure> download(SelfUpdate& self_update, const std::string& bundle_url) {
    return testing::run(runtime, self_update.download(Update{"0.2.1", bundle_url, "c2ln"}, {}));
  }

  // Lists the names in the launcher's folder, so a test can see that a failed download left
  // nothing beside the executable.
  std::vector<std::string> beside_the_executable() const {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(executable.parent_path())) names.push_back(file.path().filename());
    return names;
  }

  async::Runtime runtime;
  testing::TestCdn cdn;
  testing::HttpPeer plain;
  testing::MinisignSigner signer;
  testing::TempDir dir;
  // This relies on member order: `dir` is declared before `executable`, so the folder exists when
  // the lambda writes into it.
  const fs::path executable = [this] {
    testing::write_file(dir / "bin/quillmor-launcher", "the running launcher");
    return dir / "bin/quillmor-launcher";
  }();
};

// A request that could not be made safely, or a description that could not be read, is the
// component's own failure; only a request that was made and then failed on the way is the
// network's.
TEST_F(SelfUpdateTest, DescriptionFailuresAreTheNetworksOnlyWhenTheRequestFailedOnTheWay) {
  // The plain-http server offers a valid description, so a redirect to it can only fail because
  // the component refuses to follow it.
  plain.route("/latest.json", [](testing::HttpExchange& exchange) {
    return exchange.answer(200, description_naming("https://127.0.0.1/bundle"));
  });
  // The 200 trailing spaces keep the JSON valid but push it past a 200-byte cap, so only the size
  // check can reject it.
  const std::string oversized = description_naming("https://127.0.0.1/bundle") + std::string(200, ' ');
  struct Case {
    const char* what;
    CdnReply reply;
    UpdateFailure::Kind kind;
  };
  const std::vector<Case> cases = {
      {"a description over the size cap", CdnReply(200, oversized), UpdateFailure::Kind::Failed},
      {"a description over the size cap, without a length", CdnReply(200, oversized, true),
       UpdateFailure::Kind::Failed},
      {"a description redirected to plain http", CdnReply::redirect(plain.url("/latest.json")),
       UpdateFailure::Kind::Failed},
      {"an unsuccessful status", CdnReply(500, "down"), UpdateFailure::Kind::Failed},
      {"a description cut short", CdnReply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 150\r\n\r\n{\"version\":"),
       UpdateFailure::Kind::Network},
  };
  // The cap of 200 is below `oversized.size()`, so both size cases must fail.
  auto self_update = component(/*max_description_size=*/200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the reply on the same path before checking it.
    cdn.serve("/launcher/stable/latest.json", c.reply);
    auto checked = check(*self_update, cdn.origin() + "/launcher/stable/latest.json");
    ASSERT_FALSE(checked);
    EXPECT_STREQ(kind_name(checked.error().kind), kind_name(c.kind)) << checked.error().text;
  }

  // The same description within the cap is read.
  cdn.serve("/launcher/stable/latest.json", CdnReply(200, oversized));
  // A cap equal to `oversized.size()` shows that a body of exactly the cap is still accepted.
  auto within = component(/*max_description_size=*/oversized.size());
  auto checked = check(*within, cdn.origin() + "/launcher/stable/latest.json");
  ASSERT_TRUE(checked) << checked.error().text;
  ASSERT_TRUE(*checked);
  EXPECT_EQ((*checked)->version, "0.2.1");

  // A server that cannot be reached is the network's.
  auto refused = check(*self_update, "https://127.0.0.1:" + std::to_string(testing::unused_port()) + "/latest.json");
  ASSERT_FALSE(refused);
  EXPECT_STREQ(kind_name(refused.error().kind), "network") << refused.error().text;
}

TEST_F(SelfUpdateTest, BundleFailuresAreTheNetworksOnlyWhenTheRequestFailedOnTheWay) {
  plain.route("/bundle", [](testing::HttpExchange& exchange) { return exchange.answer(200, "a bundle over http"); });
  cdn.serve("/to-plain", CdnReply::redirect(plain.url("/bundle")));
  cdn.serve("/missing", CdnReply(404, "not here"));
  // Content-Length promises 5000 bytes but the body is far shorter, so the transfer ends mid-body.
  cdn.serve("/cut", CdnReply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nonly a little"));
  struct Case {
    const char* what;
    std::string url;
    UpdateFailure::Kind kind;
  };
  const std::vector<Case> cases = {
      {"a bundle URL on plain http", plain.url("/bundle"), UpdateFailure::Kind::Failed},
      {"a bundle URL of another scheme", "ftp://127.0.0.1/bundle", UpdateFailure::Kind::Failed},
      {"a bundle URL that is not a URL", "quillmor-launcher", UpdateFailure::Kind::Failed},
      {"an empty bundle URL", "", UpdateFailure::Kind::Failed},
      {"a bundle redirected to plain http", cdn.origin() + "/to-plain", UpdateFailure::Kind::Failed},
      {"a bundle refused with a status", cdn.origin() + "/missing", UpdateFailure::Kind::Network},
      {"a bundle cut short", cdn.origin() + "/cut", UpdateFailure::Kind::Network},
  };
  auto self_update = component();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto downloaded = download(*self_update, c.url);
    ASSERT_FALSE(downloaded);
    EXPECT_STREQ(kind_name(downloaded.error().kind), kind_name(c.kind)) << downloaded.error().text;
    // Checked after every case: a failed download leaves no partial or temporary file beside the
    // launcher.
    EXPECT_EQ(beside_the_executable(), std::vector<std::string>{"quillmor-launcher"});
  }
  // No request reaches the plain server, even through the redirect, so the redirect is refused
  // before it is followed.
  EXPECT_TRUE(plain.requests().empty()) << "nothing is asked of a plain-http server";
}

}  // namespace
}  // namespace quillmor::updater
