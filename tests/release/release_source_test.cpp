/*
 * Runs ReleaseSource::fetch against a local test CDN. A fetch downloads the channel pointer and
 * its .sig file, checks the signature with the trusted keys and the sequence against the state
 * stored in data_dir/channels.json, then downloads and validates the manifest. Only after all of
 * that does it record {sequence, sha256 of the pointer bytes} under "environment/channel".
 * Signature and rollback failures are retried once, after retry_delay, with a fresh ?r= query on
 * both requests. The number of CDN requests in each test shows how far a fetch got, and an
 * unchanged state file shows that nothing was recorded.
 */
#include "release/release_source.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "base/text/hex.h"
#include "support/files.h"
#include "support/loopback_client.h"
#include "support/manifest_fixture.h"
#include "support/run_task.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"
#include "support/test_cdn.h"

namespace quillmor::release {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::ordered_json;
using quillmor::testing::CdnReply;
using quillmor::testing::kFixturePlatform;
using quillmor::testing::read_file;
using quillmor::testing::TempDir;
using quillmor::testing::TestCdn;
using schema::Channel;

using FetchResult = Result<schema::ReleaseManifest, ManifestError>;

// sodium_base64_encoded_len counts a terminating NUL, so the buffer is one byte too long for the
// text, and pop_back drops that NUL.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

// Each Key generates a fresh key pair, so a temporary Key() signs with a key the source does not
// trust.
struct Key {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  Key() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }
  // The public key is trusted under key id "staging-1", and the ReleaseSource is built with this
  // trusted key.
  pointer::TrustedKey trusted() const { return {"staging-1", base64(public_key.data(), public_key.size())}; }
  // The signature covers kSigningContext followed by the exact pointer bytes, so any byte of
  // padding or any trailing newline must be signed as well.
  std::string signature_file(const std::string& pointer, const std::string& key_id = "staging-1") const {
    std::string message = std::string(pointer::kSigningContext) + pointer;
    // 64 bytes is the size of an Ed25519 detached signature from crypto_sign_detached.
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key.data());
    return J{{"signatures", J::array({{{"keyId", key_id}, {"sig", base64(sig.data(), sig.size())}}})}}.dump();
  }
};

// One published release: the manifest's bytes and the pointer's bytes that name it.
struct Release {
  std::string manifest;
  std::string pointer;
  std::string release_id;
};

class ReleaseSourceTest : public ::testing::Test {
 protected:
  static constexpr const char* kPointerPath = "/v1/channels/stable.json";
  static constexpr const char* kSignaturePath = "/v1/channels/stable.json.sig";

  TempDir folder;
  TestCdn cdn;
  async::Runtime runtime;
  // Members are built in declaration order, and make_client reads cdn and runtime, which are
  // declared above it.
  std::shared_ptr<http::Client> client = make_client();
  Key key;
  std::filesystem::path data_dir = folder / "data";
  // This is the file where ReleaseSource records accepted pointers, and the tests read it back
  // byte for byte.
  std::filesystem::path state_file = data_dir / "channels.json";

  std::shared_ptr<http::Client> make_client() {
    http::ClientOptions options;
    options.user_agent = "quillmor-tests";
    options.read_timeout = 30s;
    // The client trusts the test CDN's certificate authority, so its HTTPS origin on loopback can
    // be reached.
    options.extra_ca_file = cdn.ca_file().string();
    auto made = http::Client::create(runtime.executor(), options);
    EXPECT_TRUE(made) << made.error().message;
    return *made;
  }

  // Only the CDN URL and the environment change between tests; the API and site addresses are
  // fixed.
  config::Config config_for(const std::string& cdn_url,
                            config::Environment environment = config::Environment::Staging) {
    auto api = url::Url::parse("https://127.0.0.1:9/v1/quillmor");
    auto site = url::Url::parse("https://127.0.0.1:9");
    auto parsed_cdn = url::Url::parse(cdn_url);
    EXPECT_TRUE(api && site && parsed_cdn);
    return config::Config{*api, *site, *parsed_cdn, environment};
  }

  // A 10 ms default keeps retry pauses short; the tests that time the pause pass a longer delay.
  std::unique_ptr<ReleaseSource> source(std::chrono::steady_clock::duration retry_delay = 10ms,
                                        config::Environment environment = config::Environment::Staging) {
    return std::make_unique<ReleaseSource>(config_for(cdn.origin(), environment), client, data_dir,
                                           ReleaseSource::Options{{key.trusted()}, retry_delay, kFixturePlatform});
  }

  FetchResult fetch(ReleaseSource& from, Channel channel = Channel::Stable) {
    // The task runs on the fixture's runtime until it finishes, so each fetch returns a finished
    // result.
    return testing::run(runtime, from.fetch(channel));
  }

  // Builds a release for sequence `sequence`; `edit` may change the manifest before it is
  // written, `pointer_edit` the pointer.
  Release make_release(std::uint64_t sequence, const std::function<void(J&)>& edit = {},
                       const std::function<void(J&)>& pointer_edit = {}) {
    // The pointer's sha256 and size come from the manifest serialized with indent 2, so they match
    // the served bytes unless pointer_edit changes them afterward.
    J manifest = testing::valid_manifest(cdn.origin());
    if (edit) edit(manifest);
    Release release;
    release.manifest = manifest.dump(2);
    release.release_id = manifest.value("releaseId", "");
    J pointer{{"schemaVersion", 1},
              {"environment", "staging"},
              {"channel", "stable"},
              {"sequence", sequence},
              {"releaseId", release.release_id},
              {"manifest",
               {{"url", cdn.origin() + "/v1/releases/" + release.release_id + "/manifest.json"},
                {"sha256", text::sha256_hex(release.manifest)},
                {"size", release.manifest.size()}}}};
    if (pointer_edit) pointer_edit(pointer);
    // The trailing newline becomes part of the signed pointer bytes and of the hash recorded in
    // the state.
    release.pointer = pointer.dump(2) + "\n";
    return release;
  }

  void publish(const Release& release) {
    cdn.serve(kPointerPath, CdnReply{200, release.pointer});
    // The signature is made over release.pointer exactly as served, so changing the served pointer
    // bytes requires serving a new signature.
    cdn.serve(kSignaturePath, CdnReply{200, key.signature_file(release.pointer)});
    cdn.serve("/v1/releases/" + release.release_id + "/manifest.json", CdnReply{200, release.manifest});
  }

  std::string pointer_url() const { return cdn.origin() + kPointerPath; }
};

ManifestError invalid(std::string message) { return ManifestError::invalid(std::move(message)); }

TEST_F(ReleaseSourceTest, AGoodReleaseIsFetchedCheckedAndRecorded) {
  const Release release = make_release(7);
  publish(release);
  auto from = source();
  auto manifest = fetch(*from);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->release_id, "2024.05.01-3");
  // Sequence 7 is recorded under "staging/stable" together with the hash of the raw pointer bytes,
  // not of the parsed JSON.
  EXPECT_EQ(read_file(state_file), state::serialize({{"staging/stable", {7, text::sha256_hex(release.pointer)}}}));
  auto requests = cdn.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The pointer and the signature are requested together and may arrive in either order; the
  // manifest request always comes third.
  std::sort(requests.begin(), requests.begin() + 2);
  EXPECT_EQ(requests[0], kPointerPath);
  EXPECT_EQ(requests[1], kSignaturePath);
  EXPECT_EQ(requests[2], "/v1/releases/2024.05.01-3/manifest.json");

  // No cache: the next fetch downloads all three again and passes with the same pointer.
  cdn.clear_requests();
  // Fetching again with the same pointer and sequence passes, which shows that an equal sequence
  // with the same pointer hash is not a rollback.
  ASSERT_TRUE(fetch(*from));
  EXPECT_EQ(cdn.requests().size(), 3u);
}

TEST_F(ReleaseSourceTest, AMissingSignatureFileIsANetworkErrorWithOneDiagnosticAndNoRetry) {
  const Release release = make_release(7);
  publish(release);
  cdn.remove(kSignaturePath);
  auto from = source();
  ::testing::internal::CaptureStderr();
  auto manifest = fetch(*from);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), ManifestError(ManifestError::Network));
  // The 404 is reported once on standard error, naming the full .sig URL.
  EXPECT_EQ(errors, "quillmor: GET " + pointer_url() + ".sig: 404 Not Found\n");
  // No retry: at most the two first requests (the pointer's may have been dropped unsent).
  auto requests = cdn.requests();
  // When the signature download fails, the other download is dropped, so the pointer request may
  // never reach the CDN.
  EXPECT_LE(requests.size(), 2u);
  EXPECT_NE(std::find(requests.begin(), requests.end(), kSignaturePath), requests.end());
  EXPECT_FALSE(std::filesystem::exists(state_file));
}

TEST_F(ReleaseSourceTest, ASignatureFailureIsRetriedOnceWithTheSameFreshQueryOnBothRequests) {
  const Release release = make_release(7);
  publish(release);
  const std::string good = key.signature_file(release.pointer);
  const std::string stale = Key().signature_file(release.pointer);
  // A request with no query gets a signature from an untrusted key, and one with a query gets the
  // good signature, so only the retry can pass.
  cdn.serve(kSignaturePath, [=](const std::string& query) { return CdnReply{200, query.empty() ? stale : good}; });
  auto from = source(300ms);
  const auto started = std::chrono::steady_clock::now();
  auto manifest = fetch(*from);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(manifest) << manifest.error().message();
  // The elapsed time proves the retry waited at least retry_delay.
  EXPECT_GE(elapsed, 300ms);
  auto requests = cdn.requests();
  // Five requests: two for the first attempt, two for the retry and one for the manifest.
  ASSERT_EQ(requests.size(), 5u);
  std::sort(requests.begin() + 2, requests.begin() + 4);  // the ".sig" address sorts first
  // The query is taken from the retried signature request.
  const std::string query = requests[2].substr(requests[2].find('?'));
  // The query is "?r=" plus 43 URL-safe base64 characters with no padding.
  ASSERT_EQ(query.size(), 3u + 43u) << query;
  EXPECT_TRUE(query.starts_with("?r="));
  EXPECT_EQ(query.find_first_not_of("?=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 3),
            std::string::npos);
  // Both retried requests carry the same query string.
  EXPECT_EQ(requests[2], kSignaturePath + query);
  EXPECT_EQ(requests[3], kPointerPath + query);
}

TEST_F(ReleaseSourceTest, AStalePointerOnBothAttemptsIsARollbackAfterTheTwoSecondPause) {
  publish(make_release(5));
  // Without an explicit value, the retry pause is 2 seconds; this test uses a shorter pause.
  EXPECT_EQ(ReleaseSource::Options().retry_delay, 2s);
  const auto pause = 300ms;
  auto from = std::make_unique<ReleaseSource>(config_for(cdn.origin()), client, data_dir,
                                              ReleaseSource::Options{{key.trusted()}, pause, kFixturePlatform});
  ASSERT_TRUE(fetch(*from));
  const std::string before = read_file(state_file);
  publish(make_release(4));
  cdn.clear_requests();
  const auto started = std::chrono::steady_clock::now();
  auto manifest = fetch(*from);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), ManifestError(ManifestError::Rollback));
  EXPECT_GE(elapsed, pause);
  // Sequence 4 after an accepted 5 is refused on both attempts, so the manifest is never requested
  // and the state file stays as it was.
  EXPECT_EQ(cdn.requests().size(), 4u);  // two attempts, no manifest
  EXPECT_EQ(read_file(state_file), before);
}

// The cases share one source whose state already holds sequence 10, so each case must leave that
// state as it was for the next one. A count of 4 means the failure was retried, 2 means it stopped
// after the pointer, and 3 means the manifest was fetched and then refused.
TEST_F(ReleaseSourceTest, HostilePointersEndInTheirCodesAndChangeNothing) {
  publish(make_release(10));
  auto from = source();
  ASSERT_TRUE(fetch(*from));
  const std::string before = read_file(state_file);

  struct Case {
    const char* name;
    std::function<void()> publish_it;
    ManifestError expected;
    std::size_t requests;  // how far the fetch got
    // A failed download drops the other one, which may not have reached the CDN.
    bool at_most = false;
  };
  const std::vector<Case> cases = {
      {"signed by another key",
       [&] {
         Release r = make_release(11);
         publish(r);
         cdn.serve(kSignaturePath, CdnReply{200, Key().signature_file(r.pointer)});
       },
       ManifestError(ManifestError::SignatureInvalid), 4},
      {"signed by an unknown key id",
       [&] {
         Release r = make_release(11);
         publish(r);
         cdn.serve(kSignaturePath, CdnReply{200, key.signature_file(r.pointer, "prod-1")});
       },
       ManifestError(ManifestError::SignatureInvalid), 4},
      {"older sequence", [&] { publish(make_release(9)); }, ManifestError(ManifestError::Rollback), 4},
      {"same sequence, other pointer",
       [&] { publish(make_release(10, [](J& m) { m["components"]["mod"] = "9.9.9"; })); },
       ManifestError(ManifestError::Rollback), 4},
      {"other environment", [&] { publish(make_release(11, {}, [](J& p) { p["environment"] = "prod"; })); },
       invalid("pointer is for prod/stable"), 2},
      {"other channel", [&] { publish(make_release(11, {}, [](J& p) { p["channel"] = "beta"; })); },
       invalid("pointer is for staging/beta"), 2},
      {"pointer of a newer layout", [&] { publish(make_release(11, {}, [](J& p) { p["schemaVersion"] = 2; })); },
       ManifestError(ManifestError::LauncherOutdated), 2},
      {"manifest of a newer layout", [&] { publish(make_release(11, [](J& m) { m["schemaVersion"] = 2; })); },
       ManifestError(ManifestError::LauncherOutdated), 3},
      {"wrong hash",
       [&] { publish(make_release(11, {}, [](J& p) { p["manifest"]["sha256"] = std::string(64, '0'); })); },
       invalid("manifest sha256 or size mismatch"), 3},
      {"manifest shorter than declared",
       [&] {
         // The declared size is one byte more than the body, so the size check fails even though
         // the hash of the served bytes still matches.
         Release r =
             make_release(11, {}, [](J& p) { p["manifest"]["size"] = p["manifest"]["size"].get<std::uint64_t>() + 1; });
         publish(r);
       },
       invalid("manifest sha256 or size mismatch"), 3},
      {"release id differs",
       [&] {
         // The pointer names release 2024.05.01-4, but the manifest it points to still says
         // 2024.05.01-3.
         Release r = make_release(11, {}, [&](J& p) {
           p["releaseId"] = "2024.05.01-4";
           p["manifest"]["url"] = cdn.origin() + "/v1/releases/2024.05.01-4/manifest.json";
         });
         // The manifest is served at the -4 path, so the download succeeds and the id comparison
         // does the refusing.
         r.release_id = "2024.05.01-4";
         publish(r);
       },
       invalid("releaseId differs from pointer"), 3},
      {"invalid manifest", [&] { publish(make_release(11, [](J& m) { m["managedDirs"] = J::array(); })); },
       invalid("managedDirs is empty"), 3},
      {"download url elsewhere",
       [&] { publish(make_release(11, [](J& m) { m["files"][0]["url"] = "https://evil.example/a.jar"; })); },
       invalid("URL is not allowed: https://evil.example/a.jar"), 3},
      {"no runtime for this computer",
       [&] { publish(make_release(11, [](J& m) { m["runtimes"][0]["arch"] = "x86_64"; })); },
       ManifestError(ManifestError::PlatformUnsupported), 3},
      {"pointer redirected",
       [&] {
         publish(make_release(11));
         // The redirect is not followed and the fetch ends as Network; the signature request may
         // have been dropped, so the count is an upper bound.
         cdn.serve(kPointerPath, CdnReply::redirect("https://evil.example/p.json"));
       },
       ManifestError(ManifestError::Network), 2, true},
  };
  for (const Case& c : cases) {
    c.publish_it();
    cdn.clear_requests();
    ::testing::internal::CaptureStderr();
    auto manifest = fetch(*from);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(manifest) << c.name;
    EXPECT_EQ(manifest.error(), c.expected) << c.name << ": " << manifest.error().message();
    if (c.at_most) {
      EXPECT_LE(cdn.requests().size(), c.requests) << c.name;
    } else {
      EXPECT_EQ(cdn.requests().size(), c.requests) << c.name;
    }
    EXPECT_EQ(read_file(state_file), before) << c.name;
  }
}

TEST_F(ReleaseSourceTest, AValidationFailureLeavesTheStateSoACorrectedReleaseOfTheSameSequencePasses) {
  // An empty mainClass fails manifest validation with the message "launch".
  publish(make_release(3, [](J& m) { m["launch"]["mainClass"] = ""; }));
  auto from = source();
  auto refused = fetch(*from);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), invalid("launch"));
  EXPECT_FALSE(std::filesystem::exists(state_file));
  const Release corrected = make_release(3);
  publish(corrected);
  // Nothing was recorded for the refused release, so a corrected release with the same sequence 3
  // is accepted as new.
  ASSERT_TRUE(fetch(*from));
  EXPECT_EQ(state::AcceptedPointers(state_file).load()->at("staging/stable"),
            (state::Accepted{3, text::sha256_hex(corrected.pointer)}));
}

TEST_F(ReleaseSourceTest, PointerAndSignatureAreCappedAt65536Bytes) {
  const Release release = make_release(7);
  publish(release);
  auto from = source();
  for (bool chunked : {false, true}) {
    // White space after the document is allowed and signed like every other byte.
    std::string exact = release.pointer + std::string(ReleaseSource::kPointerCap - release.pointer.size(), ' ');
    cdn.serve(kPointerPath, CdnReply{200, exact, chunked});
    cdn.serve(kSignaturePath, CdnReply{200, key.signature_file(exact)});
    auto accepted = fetch(*from);
    EXPECT_TRUE(accepted) << "chunked=" << chunked << ": " << accepted.error().message();

    // One byte over the cap is refused, and the message names the URL and the 65536-byte limit.
    std::string over = exact + " ";
    cdn.serve(kPointerPath, CdnReply{200, over, chunked});
    cdn.serve(kSignaturePath, CdnReply{200, key.signature_file(over)});
    auto refused = fetch(*from);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), invalid(pointer_url() + " is larger than 65536 bytes")) << "chunked=" << chunked;
  }
  // The signature file has the same cap.
  cdn.serve(kPointerPath, CdnReply{200, release.pointer});
  // One byte over the cap in the signature file is refused the same way, naming the .sig URL.
  cdn.serve(kSignaturePath, CdnReply{200, std::string(ReleaseSource::kPointerCap + 1, ' ')});
  auto refused = fetch(*from);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), invalid(pointer_url() + ".sig is larger than 65536 bytes"));
}

TEST_F(ReleaseSourceTest, TheManifestIsCappedAtItsDeclaredSizeAndNeverAbove16MiB) {
  auto from = source();
  // Longer than the pointer says: stopped by the cap, which names the declared size.
  {
    Release release = make_release(1);
    publish(release);
    const std::string url = "/v1/releases/" + release.release_id + "/manifest.json";
    // A single extra byte after the manifest stops the download at the declared size, and the
    // error names that size, not 16 MiB.
    cdn.serve(url, CdnReply{200, release.manifest + " "});
    auto refused = fetch(*from);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              invalid(cdn.origin() + url + " is larger than " + std::to_string(release.manifest.size()) + " bytes"));
    cdn.serve(url, CdnReply{200, release.manifest + " ", true});
    refused = fetch(*from);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              invalid(cdn.origin() + url + " is larger than " + std::to_string(release.manifest.size()) + " bytes"));
  }
  // Declared above 16 MiB: no body can satisfy it.
  {
    // A declared size above kManifestCap is limited to 16777216 bytes, so the body is refused at
    // that cap.
    const std::uint64_t declared = ReleaseSource::kManifestCap + 1;
    Release release = make_release(2, {}, [&](J& p) { p["manifest"]["size"] = declared; });
    publish(release);
    const std::string url = "/v1/releases/" + release.release_id + "/manifest.json";
    cdn.serve(url, CdnReply{200, std::string(declared, ' ')});
    auto refused = fetch(*from);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), invalid(cdn.origin() + url + " is larger than 16777216 bytes"));
    // Serving the real manifest under that inflated declared size fails the size comparison
    // instead.
    cdn.serve(url, CdnReply{200, release.manifest});
    refused = fetch(*from);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), invalid("manifest sha256 or size mismatch"));
  }
  EXPECT_FALSE(std::filesystem::exists(state_file));
}

TEST_F(ReleaseSourceTest, ABodyCutShortIsANetworkErrorWithoutDiagnostic) {
  const Release release = make_release(7);
  publish(release);
  // The headers promise the whole pointer, but only 10 bytes follow, so the body ends early.
  cdn.serve(kPointerPath,
            CdnReply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release.pointer.size()) +
                                "\r\n\r\n" + release.pointer.substr(0, 10)));
  auto from = source();
  ::testing::internal::CaptureStderr();
  auto manifest = fetch(*from);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), ManifestError(ManifestError::Network));
  // A truncated body gives a Network error without printing anything, unlike the 404 case.
  EXPECT_EQ(errors, "");
}

TEST_F(ReleaseSourceTest, AnUnreachableCdnIsANetworkError) {
  // No server listens on this port, so the connection fails.
  const std::string closed = "https://127.0.0.1:" + std::to_string(quillmor::testing::unused_port());
  ReleaseSource from(config_for(closed), client, data_dir,
                     ReleaseSource::Options{{key.trusted()}, 10ms, kFixturePlatform});
  auto manifest = fetch(from);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), ManifestError(ManifestError::Network));
}

TEST_F(ReleaseSourceTest, TheLocalEnvironmentTrustsNoKeySoEveryFetchFailsAfterTheRetry) {
  // The pointer is rewritten for "local" so that it passes the environment check and only the
  // signature can fail.
  publish(make_release(7, {}, [](J& p) { p["environment"] = "local"; }));
  ReleaseSource from(config_for(cdn.origin(), config::Environment::Local), client, data_dir,
                     ReleaseSource::Options{pointer::trusted_keys(config::Environment::Local, build::settings()), 10ms,
                                            kFixturePlatform});
  auto manifest = fetch(from);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), ManifestError(ManifestError::SignatureInvalid));
  EXPECT_EQ(cdn.requests().size(), 4u);
}

TEST_F(ReleaseSourceTest, ARefusedCdnUrlFailsEveryFetchAtOnceWithTheStoredMessage) {
  auto cdn_url = url::Url::parse("http://cdn.example:8080/");
  ASSERT_TRUE(cdn_url);
  // The source rejects this plain-http CDN when it is built, stores the message, and returns it
  // from each fetch without sending a request.
  ReleaseSource from(config_for("http://cdn.example:8080/"), client, data_dir,
                     ReleaseSource::Options{{key.trusted()}, 10ms, kFixturePlatform});
  for (int i = 0; i < 2; ++i) {
    auto manifest = fetch(from);
    ASSERT_FALSE(manifest);
    // The message uses the parsed URL's href form, not the text passed in.
    EXPECT_EQ(manifest.error(), invalid("CDN " + cdn_url->href() + " is not allowed"));
  }
  ASSERT_FALSE(from.url_policy());
  EXPECT_EQ(cdn.requests().size(), 0u);
}

TEST_F(ReleaseSourceTest, AStateThatCannotBeSavedFailsAfterTheManifestWasChecked) {
  publish(make_release(7));
  // A mount point at the temporary name: nothing can clear it, so the save fails.
  std::filesystem::create_directories(data_dir / "channels.json.tmp");
  // The small tmpfs mount needs permission to mount, which is why the test skips when the mount is
  // refused.
  auto blocker = quillmor::testing::SmallVolume::mount_on(data_dir / "channels.json.tmp", 4096);
  if (!blocker) GTEST_SKIP() << "this machine refuses a tmpfs mount";
  auto from = source();
  ::testing::internal::CaptureStderr();
  auto manifest = fetch(*from);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), ManifestError(ManifestError::StorageUnavailable));
  // All three requests were made and the manifest was checked, and then storage failed with a
  // "cannot save" diagnostic.
  EXPECT_TRUE(errors.starts_with("quillmor: cannot save " + state_file.string() + ": ")) << errors;
  EXPECT_EQ(cdn.requests().size(), 3u);
}

TEST_F(ReleaseSourceTest, FetchesStartedTogetherRunOneAfterTheOther) {
  const Release first = make_release(5);
  const Release older = make_release(4);
  publish(first);
  // The first pointer request sees sequence 5, every later one sequence 4: only a second fetch
  // that starts after the first has recorded its pointer can tell, by refusing the older one.
  auto served = std::make_shared<std::atomic<int>>(0);
  const std::string first_sig = key.signature_file(first.pointer);
  const std::string older_sig = key.signature_file(older.pointer);
  // The shared counter counts pointer requests: only the first one gets sequence 5.
  cdn.serve(kPointerPath, [=](const std::string&) {
    return CdnReply{200, (*served)++ == 0 ? first.pointer : older.pointer};
  });
  // While at most one pointer request has been served, the signature matches the first pointer;
  // after that, it matches the older one.
  cdn.serve(kSignaturePath, [=](const std::string&) { return CdnReply{200, *served <= 1 ? first_sig : older_sig}; });
  auto from = source();
  auto a = testing::start(runtime, from->fetch(Channel::Stable));
  auto b = testing::start(runtime, from->fetch(Channel::Stable));
  FetchResult results[] = {a.get(), b.get()};
  // Whichever took the lock first accepted sequence 5; the other one then refused 4.
  const bool a_first = results[0].ok();
  const FetchResult& winner = results[a_first ? 0 : 1];
  const FetchResult& loser = results[a_first ? 1 : 0];
  ASSERT_TRUE(winner);
  ASSERT_FALSE(loser);
  EXPECT_EQ(loser.error(), ManifestError(ManifestError::Rollback));
  auto requests = cdn.requests();
  ASSERT_GE(requests.size(), 3u);
  // The third request is the first fetch's manifest, which shows the second fetch's requests came
  // only after the first fetch was done.
  EXPECT_EQ(requests[2], "/v1/releases/" + first.release_id + "/manifest.json");
}

}  // namespace
}  // namespace quillmor::release
