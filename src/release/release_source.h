#pragma once
// Turns a release channel into a verified release manifest: the signed channel pointer, the
// rollback rule, the manifest's size and hash, validation.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/asio.h"
#include "async/fifo_mutex.h"
#include "base/config/config.h"
#include "base/error/result.h"
#include "base/url/url.h"
#include "http/client.h"
#include "release/accepted_pointers.h"
#include "release/manifest_error.h"
#include "release/pointer.h"
#include "release/schema.h"
#include "release/signature.h"
#include "release/url_policy.h"

namespace quillmor::release {

class ReleaseSource {
 public:
  // What a build fixes; tests give their own keys and a shorter pause.
  struct Options {
    std::vector<pointer::TrustedKey> trusted_keys;
    std::chrono::steady_clock::duration retry_delay = std::chrono::seconds(2);
    // What a release must have a runtime for and what its items are filtered by.
    schema::Platform platform = platform::identity();
  };

  // A checked pointer and the SHA-256 of its bytes as downloaded.
  struct CheckedPointer {
    pointer::ChannelPointer pointer;
    std::string sha256;
  };

  static constexpr std::size_t kPointerCap = 65'536;
  static constexpr std::uint64_t kManifestCap = 16 * 1024 * 1024;
  static constexpr std::chrono::seconds kRequestTimeout{60};

  // Cannot fail: a CDN URL the URL policy refuses is kept and fails every fetch. Trusts the keys
  // of the build's environment.
  ReleaseSource(const config::Config& config, std::shared_ptr<http::Client> client,
                const std::filesystem::path& app_data_dir);
  ReleaseSource(const config::Config& config, std::shared_ptr<http::Client> client,
                const std::filesystem::path& app_data_dir, Options options);
  ReleaseSource(const ReleaseSource&) = delete;
  ReleaseSource& operator=(const ReleaseSource&) = delete;

  // Downloads the channel's pointer, its signature and the manifest it names, checks them all
  // and records the pointer as accepted. One fetch at a time.
  async::Task<Result<schema::ReleaseManifest, ManifestError>> fetch(schema::Channel channel);

  // The pointer of the channel, signature-checked and checked against the accepted state;
  // with `cache_busting` both requests carry the same fresh "?r=" value.
  async::Task<Result<CheckedPointer, ManifestError>> accepted_pointer(std::string key, schema::Channel channel,
                                                                      bool cache_busting);

  // The whole body of a 200 answer, at most `cap` bytes.
  async::Task<Result<std::string, ManifestError>> get(url::Url url, std::uint64_t cap);

  // Also what every preparation after a fetch checks its download URLs with.
  const Result<schema::UrlPolicy, ManifestError>& url_policy() const { return policy_; }
  const schema::Platform& platform() const { return platform_; }
  const state::AcceptedPointers& accepted_pointers() const { return accepted_; }

 private:
  async::Task<Result<std::pair<std::string, std::string>, ManifestError>> get_both(url::Url first, url::Url second,
                                                                                   std::uint64_t cap);

  state::AcceptedPointers accepted_;
  Result<schema::UrlPolicy, ManifestError> policy_;
  std::chrono::steady_clock::duration retry_delay_;
  std::shared_ptr<http::Client> client_;
  std::vector<pointer::TrustedKey> trusted_keys_;
  schema::Platform platform_;
  async::FifoMutex fetch_lock_;
  config::Environment environment_;
};

}  // namespace quillmor::release
