#pragma once
// The self-update component: it reads the update description, downloads the new bundle into a
// file beside the executable, verifies its minisign signature against the update key and puts it
// in place of the executable. It speaks https only (redirects included), trusts the system's
// certificate store plus the extra CA of test builds, gives up on a connection that stays idle
// for the idle time-out, and never takes more than the size cap.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/asio.h"
#include "base/error/result.h"
#include "base/url/url.h"
#include "http/client.h"
#include "updater/minisign.h"
#include "updater/update.h"
#include "updater/update_failure.h"

namespace quillmor::updater {

struct SelfUpdateOptions {
  std::string own_version;
  // The executable to replace; none: installing fails.
  std::optional<std::filesystem::path> executable;
  std::string user_agent;
  std::string extra_ca_file;
  http::Milliseconds connect_timeout{10'000};
  // The longest wait for an answer's head and for each next piece of a body.
  http::Milliseconds idle_timeout{30'000};
  std::uint64_t max_description_size = 1 << 20;
  std::uint64_t max_bundle_size = std::uint64_t{512} << 20;
};

// The file a bundle is downloaded into: ".<executable's name>.update" beside the executable.
std::filesystem::path download_path(const std::filesystem::path& executable);

// Removes what an earlier run left at the download path when it quit or was killed during a
// download or after the verification: up to a whole bundle that nothing would ever use. Meant
// for start-up, before the first check. Whatever stands there goes, a folder with all it holds;
// a link goes as itself, there or inside, never what it points to.
void remove_leftover_download(const std::filesystem::path& executable);

class SelfUpdate {
 public:
  // Called for every piece of the bundle received: its length and the announced total length.
  using PieceCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

  // Fails when the HTTP client cannot be built.
  static Result<std::unique_ptr<SelfUpdate>, std::string> create(async::Executor executor, minisign::PublicKey key,
                                                                 SelfUpdateOptions options);
  SelfUpdate(const SelfUpdate&) = delete;
  SelfUpdate& operator=(const SelfUpdate&) = delete;

  // The update the description at `endpoint` offers: none for a 204 answer or a version that is
  // not newer than this launcher's.
  async::Task<Result<std::optional<Update>, UpdateFailure>> check(const url::Url& endpoint);

  // The bundle, downloaded into a file beside the executable (removed again on failure).
  async::Task<Result<std::filesystem::path, UpdateFailure>> download(const Update& update, PieceCallback on_piece);

  // Verifies the downloaded file against the update's signature, which must name the announced
  // version, then puts it in place of the executable. The file is gone afterwards either way.
  async::Task<Result<void, UpdateFailure>> install(const Update& update, std::filesystem::path downloaded);

 private:
  SelfUpdate(std::shared_ptr<http::Client> client, minisign::PublicKey key, SelfUpdateOptions options);

  Result<void, UpdateFailure> verify(const Update& update, const std::filesystem::path& file) const;
  std::optional<std::filesystem::path> download_path() const;

  const std::shared_ptr<http::Client> client_;
  const minisign::PublicKey key_;
  const SelfUpdateOptions options_;
};

}  // namespace quillmor::updater
