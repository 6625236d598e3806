#include "updater/self_update.h"

#include <cstring>
#include <system_error>
#include <utility>

#include "async/runtime.h"
#include "base/log/log.h"
#include "base/text/utf8.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/remove_tree.h"
#include "updater/description.h"

namespace quillmor::updater {
namespace {

constexpr long kMaxRedirects = 5;

// Only a request that was made and then failed on the way (connection, TLS, time-out, body) is
// the network's. One that could not be made as asked, or whose redirect could not be followed
// (to plain http, to something that is no URL, too many), is the component's own.
UpdateFailure from_http(std::string_view url, const http::Failure& failure) {
  std::string text = log::concat("GET ", url, ": ", failure.message);
  switch (failure.kind) {
    case http::FailureKind::Builder:
    case http::FailureKind::Redirect: return failed(std::move(text));
    default: return network(std::move(text));
  }
}

// The description, read up to the size cap. A longer one is a description that could not be
// read, not a failure of the network.
async::Task<Result<std::string, UpdateFailure>> read_capped(http::Response response, std::uint64_t cap,
                                                            std::string_view url) {
  auto too_large = [&] { return failed(log::concat("GET ", url, ": the description is larger than ", cap, " bytes")); };
  if (auto length = response.head.content_length(); length && *length > cap) co_return too_large();
  std::string whole;
  for (;;) {
    auto piece = co_await response.body.next();
    if (!piece) co_return from_http(url, piece.error());
    if (!*piece) co_return whole;
    if ((*piece)->size() > cap - whole.size()) co_return too_large();
    whole += **piece;
  }
}

// The bundle's location as the description gave it: an https URL, or the update cannot be had.
Result<void, UpdateFailure> check_bundle_url(const std::string& text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return failed(log::concat("the update's URL is not a URL: ", log::quote(text)));
  if (parsed->scheme() != "https") return failed(log::concat("the update's URL is not https: ", text));
  return {};
}

// The bundle being written. Pieces go straight to the operating system.
class BundleFile {
 public:
  static Result<BundleFile, std::string> create(const std::filesystem::path& path) {
    // Only the owner may write it; it becomes executable only once it has been verified.
    auto file = platform::File::open_for_writing(path, {.links = platform::Links::NotFollowed, .permissions = 0600});
    if (!file) return log::concat("cannot create ", path.string(), ": ", file.error().message());
    return BundleFile(std::move(file).value());
  }

  Result<void, std::string> write_all(std::string_view bytes) {
    if (auto error = file_.write_all(bytes)) return "cannot write the update: " + error.message();
    return {};
  }

  Result<void, std::string> close() {
    if (auto error = file_.close()) return "cannot write the update: " + error.message();
    return {};
  }

 private:
  explicit BundleFile(platform::File file) : file_(std::move(file)) {}
  platform::File file_;
};

// Whatever stands at the name goes, a folder with all it holds; a link inside is removed as a
// link, never followed.
void remove_quietly(const std::filesystem::path& path) { (void)platform::remove_tree(path); }

// The bundle's bytes verify against the signature, read piece by piece.
Result<void, std::string> verify_bundle(const minisign::PublicKey& key, const minisign::Signature& signature,
                                        const std::filesystem::path& file, std::uint64_t max_plain_size) {
  auto opened = platform::File::open_for_reading(file);
  if (!opened) return "cannot open " + file.string();
  const minisign::PieceReader read = [&](std::span<char> buffer) -> Result<std::size_t, std::string> {
    auto got = opened->read_some(buffer);
    if (!got) return "cannot read " + file.string();
    return *got;
  };
  return minisign::verify_pieces(key, signature, read, max_plain_size);
}

}  // namespace

SelfUpdate::SelfUpdate(std::shared_ptr<http::Client> client, minisign::PublicKey key, SelfUpdateOptions options)
    : client_(std::move(client)), key_(key), options_(std::move(options)) {}

Result<std::unique_ptr<SelfUpdate>, std::string> SelfUpdate::create(async::Executor executor, minisign::PublicKey key,
                                                                    SelfUpdateOptions options) {
  http::ClientOptions client;
  client.user_agent = options.user_agent;
  client.connect_timeout = options.connect_timeout;
  client.read_timeout = options.idle_timeout;
  client.total_timeout = std::nullopt;
  client.max_redirects = kMaxRedirects;
  client.https_only = true;
  client.extra_ca_file = options.extra_ca_file;
  auto built = http::Client::create(std::move(executor), std::move(client));
  if (!built) return "failed to build the self-update client: " + built.error().message;
  return std::unique_ptr<SelfUpdate>(new SelfUpdate(std::move(*built), key, std::move(options)));
}

async::Task<Result<std::optional<Update>, UpdateFailure>> SelfUpdate::check(const url::Url& endpoint) {
  const std::string url(endpoint.href());
  if (endpoint.scheme() != "https") co_return failed(log::concat("the update endpoint is not https: ", url));
  http::Request request;
  request.url = url;
  auto answer = co_await client_->send(std::move(request));
  if (!answer) co_return from_http(url, answer.error());
  const unsigned status = answer->head.status;
  if (status == 204) co_return std::optional<Update>();
  if (status != 200) co_return failed(log::concat("GET ", url, ": ", http::status_line(status)));
  auto body = co_await read_capped(std::move(*answer), options_.max_description_size, url);
  if (!body) co_return std::move(body).error();
  auto update = read_description(*body, platform_key(), options_.own_version);
  if (!update) co_return failed(std::move(update).error());
  co_return std::move(*update);
}

std::filesystem::path download_path(const std::filesystem::path& executable) {
  return executable.parent_path() / ("." + executable.filename().string() + ".update");
}

void remove_leftover_download(const std::filesystem::path& executable) { remove_quietly(download_path(executable)); }

std::optional<std::filesystem::path> SelfUpdate::download_path() const {
  if (!options_.executable) return std::nullopt;
  return updater::download_path(*options_.executable);
}

async::Task<Result<std::filesystem::path, UpdateFailure>> SelfUpdate::download(const Update& update,
                                                                               PieceCallback on_piece) {
  const auto path = download_path();
  if (!path) co_return failed("the launcher's executable is unknown");
  if (auto secure = check_bundle_url(update.url); !secure) co_return std::move(secure).error();
  http::Request request;
  request.url = update.url;
  auto sent = co_await client_->send(std::move(request));
  if (!sent) co_return from_http(update.url, sent.error());
  if (sent->head.status != 200) {
    co_return network(log::concat("GET ", update.url, ": ", http::status_line(sent->head.status)));
  }
  const auto total = sent->head.content_length();
  if (total && *total > options_.max_bundle_size) {
    co_return failed(
        log::concat("GET ", update.url, ": the bundle is larger than ", options_.max_bundle_size, " bytes"));
  }

  auto file = BundleFile::create(*path);
  if (!file) co_return failed(std::move(file).error());
  auto fail = [&](UpdateFailure failure) {
    remove_quietly(*path);
    return failure;
  };
  std::string piece;
  std::uint64_t received = 0;
  for (;;) {
    auto more = co_await sent->body.next_into(piece);
    if (!more) co_return fail(from_http(update.url, more.error()));
    if (!*more) break;
    received += piece.size();
    if (received > options_.max_bundle_size) {
      co_return fail(
          failed(log::concat("GET ", update.url, ": the bundle is larger than ", options_.max_bundle_size, " bytes")));
    }
    if (auto written = file->write_all(piece); !written) co_return fail(failed(std::move(written).error()));
    if (on_piece) on_piece(piece.size(), total);
  }
  if (auto closed = file->close(); !closed) co_return fail(failed(std::move(closed).error()));
  co_return *path;
}

Result<void, UpdateFailure> SelfUpdate::verify(const Update& update, const std::filesystem::path& file) const {
  auto bytes = minisign::decode_base64(update.signature, "the update's signature");
  if (!bytes) return invalid(std::move(bytes).error());
  const std::string text(bytes->begin(), bytes->end());
  if (!text::is_utf8(text)) return invalid("the update's signature is not UTF-8 text");
  auto signature = minisign::read_signature(text);
  if (!signature) return invalid(std::move(signature).error());
  if (auto trusted = minisign::check_trusted_comment(key_, *signature); !trusted) {
    return invalid(std::move(trusted).error());
  }
  auto version = minisign::signed_version(signature->trusted_comment);
  if (!version) return invalid(std::move(version).error());
  if (version->text != update.version) {
    return invalid(log::concat("the update was signed for version ", log::quote(version->text), ", not ",
                               log::quote(update.version)));
  }
  if (auto verified = verify_bundle(key_, *signature, file, options_.max_bundle_size); !verified) {
    return invalid(std::move(verified).error());
  }
  return {};
}

async::Task<Result<void, UpdateFailure>> SelfUpdate::install(const Update& update, std::filesystem::path downloaded) {
  if (!options_.executable) {
    remove_quietly(downloaded);
    co_return failed("the launcher's executable is unknown");
  }
  const auto target = *options_.executable;
  auto work = [this, update, downloaded, target]() -> Result<void, UpdateFailure> {
    if (auto verified = verify(update, downloaded); !verified) {
      remove_quietly(downloaded);
      return verified;
    }
    if (auto error = platform::replace_executable(downloaded, target)) {
      remove_quietly(downloaded);
      return failed(log::concat("cannot replace ", target.string(), ": ", error.message()));
    }
    return {};
  };
  co_return co_await async::blocking(std::move(work));
}

}  // namespace quillmor::updater
