/*
 * Resolves a release channel into a verified manifest through a fixed chain of downloads and
 * checks. fetch holds a FIFO lock for its whole run and gets its pointer from accepted_pointer.
 * accepted_pointer downloads pointer and signature together through get_both, verifies the
 * signature, parses the pointer and checks it against the accepted state. fetch then downloads the
 * manifest with get, matches its size and hash to the pointer, parses and validates it, and only
 * then records the pointer. The accepted-state file is the only state shared between fetches, and
 * the lock keeps one check-then-record run from interleaving with another.
 */
#include "release/release_source.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "async/runtime.h"
#include "base/log/log.h"
#include "base/text/hex.h"
#include "build_settings.h"
#include "platform/random.h"
#include "release/versioned.h"

namespace quillmor::release {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Thrown by one of two concurrent downloads so that the other one is dropped at once.
struct DownloadFailed {};

// A fresh query "?r=..." that no cache along the way can have answered before.
Result<std::string, ManifestError> cache_busting_query() {
  auto token = platform::random_token();
  if (!token) return ManifestError(ManifestError::Unexpected);
  return "?r=" + *token;
}

ManifestError too_large(const url::Url& url, std::uint64_t cap) {
  return ManifestError::invalid(log::concat(url.href(), " is larger than ", cap, " bytes"));
}

Result<url::Url, ManifestError> parse_url(const std::string& text) {
  auto url = url::Url::parse(text);
  if (!url) return ManifestError::invalid("URL " + text);
  return std::move(url).value();
}

// Only these two kinds get the second, cache-busting attempt; every other failure is returned at
// once.
bool worth_retrying(const ManifestError& error) {
  return error.kind() == ManifestError::SignatureInvalid || error.kind() == ManifestError::Rollback;
}

}  // namespace

// Keys come from the build's settings for the configured environment; retry delay and platform
// keep their Options defaults.
ReleaseSource::ReleaseSource(const config::Config& config, std::shared_ptr<http::Client> client,
                             const std::filesystem::path& app_data_dir)
    : ReleaseSource(config, std::move(client), app_data_dir,
                    Options{pointer::trusted_keys(config.environment, build::settings())}) {}

// A CDN URL the policy refuses is stored as the error instead of thrown, and fetch and
// accepted_pointer return that error on every call. The Local environment passes true to create.
ReleaseSource::ReleaseSource(const config::Config& config, std::shared_ptr<http::Client> client,
                             const std::filesystem::path& app_data_dir, Options options)
    : accepted_(app_data_dir / "channels.json"),
      policy_(schema::UrlPolicy::create(config.cdn_url, config.environment == config::Environment::Local)),
      retry_delay_(options.retry_delay),
      client_(std::move(client)),
      trusted_keys_(std::move(options.trusted_keys)),
      platform_(options.platform),
      environment_(config.environment) {}

async::Task<Result<schema::ReleaseManifest, ManifestError>> ReleaseSource::fetch(schema::Channel channel) {
  using Outcome = Result<schema::ReleaseManifest, ManifestError>;
  if (!policy_) co_return Outcome(policy_.error());
  // Held until this coroutine ends, so a second fetch waits here and then loads the accepted state
  // the first one recorded.
  auto guard = co_await fetch_lock_.lock();

  // For channel Beta the key is "{environment name}/beta", the form that AcceptedMap is keyed by.
  std::string key = log::concat(config::name(environment_), "/", schema::name(channel));
  auto checked = co_await accepted_pointer(key, channel, false);
  if (!checked && worth_retrying(checked.error())) {
    // A cache may still hold an older pointer or signature; ask past it once.
    co_await async::sleep(retry_delay_);
    checked = co_await accepted_pointer(key, channel, true);
  }
  if (!checked) co_return Outcome(std::move(checked).error());
  const pointer::ChannelPointer& pointer = checked->pointer;

  auto url = parse_url(pointer.manifest.url);
  if (!url) co_return Outcome(std::move(url).error());
  // The limit is the declared size capped at kManifestCap. A pointer declaring more than 16 MiB
  // therefore gets either too_large or a body shorter than declared, so it always fails below.
  auto body = co_await get(std::move(url).value(), std::min(pointer.manifest.size, kManifestCap));
  if (!body) co_return Outcome(std::move(body).error());
  // The || skips hashing when the size already differs.
  if (body->size() != pointer.manifest.size || text::sha256_hex(*body) != pointer.manifest.sha256) {
    co_return Outcome(ManifestError::invalid("manifest sha256 or size mismatch"));
  }

  auto manifest = parse_versioned<schema::ReleaseManifest>(*body, "manifest");
  if (!manifest) co_return std::move(manifest);
  if (manifest->release_id != pointer.release_id) {
    co_return Outcome(ManifestError::invalid("releaseId differs from pointer"));
  }
  if (auto valid = manifest->validate(*policy_, platform_); !valid) co_return Outcome(std::move(valid).error());
  // Last, so that nothing that failed above can advance the accepted sequence.
  if (auto recorded = accepted_.record(key, pointer.sequence, checked->sha256); !recorded) {
    co_return Outcome(std::move(recorded).error());
  }
  co_return std::move(manifest);
}

async::Task<Result<ReleaseSource::CheckedPointer, ManifestError>> ReleaseSource::accepted_pointer(
    std::string key, schema::Channel channel, bool cache_busting) {
  using Outcome = Result<CheckedPointer, ManifestError>;
  // Checked again because accepted_pointer is public and can be called without fetch.
  if (!policy_) co_return Outcome(policy_.error());
  const schema::UrlPolicy& policy = *policy_;
  // For Beta the pointer is "{base}/v1/channels/beta.json" and the signature is the same path plus
  // ".sig"; any query goes after both.
  const std::string path = log::concat(policy.base(), "/v1/channels/", schema::name(channel), ".json");
  std::string query;
  if (cache_busting) {
    auto made = cache_busting_query();
    if (!made) co_return Outcome(std::move(made).error());
    query = std::move(made).value();
  }
  auto pointer_url = parse_url(path + query);
  if (!pointer_url) co_return Outcome(std::move(pointer_url).error());
  auto signature_url = parse_url(path + ".sig" + query);
  if (!signature_url) co_return Outcome(std::move(signature_url).error());

  auto bodies = co_await get_both(std::move(pointer_url).value(), std::move(signature_url).value(), kPointerCap);
  if (!bodies) co_return Outcome(std::move(bodies).error());
  const auto& [pointer_bytes, signature_bytes] = *bodies;

  // The signature covers the exact downloaded bytes and is verified before those bytes are parsed.
  if (auto signed_ok = pointer::verify_signature(pointer_bytes, signature_bytes, trusted_keys_); !signed_ok) {
    co_return Outcome(std::move(signed_ok).error());
  }
  auto parsed = pointer::parse_pointer(pointer_bytes, environment_, channel, policy.base());
  if (!parsed) co_return Outcome(std::move(parsed).error());
  // The accepted state compares the hash of the raw bytes. A pointer with the same content but
  // other formatting therefore counts as a different pointer at its sequence.
  std::string sha256 = text::sha256_hex(pointer_bytes);
  // Only checked here; fetch records the pointer once the manifest has also passed.
  if (auto fresh = accepted_.check(key, parsed->sequence, sha256); !fresh) co_return Outcome(std::move(fresh).error());
  co_return Outcome(CheckedPointer{std::move(parsed).value(), std::move(sha256)});
}

async::Task<Result<std::pair<std::string, std::string>, ManifestError>> ReleaseSource::get_both(url::Url first,
                                                                                                url::Url second,
                                                                                                std::uint64_t cap) {
  using Outcome = Result<std::pair<std::string, std::string>, ManifestError>;
  // Both run on this task's strand, so the first failure is the one written here.
  std::optional<ManifestError> first_failure;
  // Each download stores the first failure in the shared slot, then throws so that the && operator
  // cancels the other download.
  auto one = [](ReleaseSource& self, url::Url url, std::uint64_t limit,
                std::optional<ManifestError>& failure) -> async::Task<std::string> {
    auto body = co_await self.get(std::move(url), limit);
    if (!body) {
      if (!failure) failure = std::move(body).error();
      throw DownloadFailed{};
    }
    co_return std::move(body).value();
  };
  std::optional<std::tuple<std::string, std::string>> bodies;
  try {
    bodies = co_await (one(*this, std::move(first), cap, first_failure) &&
                       one(*this, std::move(second), cap, first_failure));
  } catch (...) {
    // The dropped download may end with an exception of its own (its cancellation); the
    // answer is still the failure that ended the wait.
    if (!first_failure) throw;
  }
  if (first_failure) co_return Outcome(std::move(*first_failure));
  // Reached only when no failure was recorded and nothing was thrown, so both bodies are present.
  co_return Outcome(std::pair(std::move(std::get<0>(*bodies)), std::move(std::get<1>(*bodies))));
}

async::Task<Result<std::string, ManifestError>> ReleaseSource::get(url::Url url, std::uint64_t cap) {
  using Outcome = Result<std::string, ManifestError>;
  http::Request request;
  request.url = url.href();
  request.timeout = kRequestTimeout;
  auto sent = co_await client_->send(std::move(request));
  // Transport failures carry no detail; only a non-200 status is logged.
  if (!sent) co_return Outcome(ManifestError(ManifestError::Network));
  http::Response response = std::move(sent).value();
  if (response.head.status != 200) {
    log::line(log::concat("GET ", url.href(), ": ", http::status_line(response.head.status)));
    co_return Outcome(ManifestError(ManifestError::Network));
  }
  // A declared length above cap is refused before reading. Without one, or when it understates,
  // the loop below enforces the cap piece by piece.
  if (auto declared = response.head.content_length(); declared && *declared > cap) {
    co_return Outcome(too_large(url, cap));
  }
  std::string body;
  for (;;) {
    // An error means a transport failure and an empty optional means the end of the body; anything
    // else is the next piece.
    auto piece = co_await response.body.next();
    if (!piece) co_return Outcome(ManifestError(ManifestError::Network));
    if (!piece->has_value()) break;
    // Tested before appending, so body never exceeds cap: with cap 100, 60 bytes held and a
    // 50-byte piece, 110 > 100 is refused.
    if (body.size() + (*piece)->size() > cap) co_return Outcome(too_large(url, cap));
    body += **piece;
  }
  co_return Outcome(std::move(body));
}

}  // namespace quillmor::release
