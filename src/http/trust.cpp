/*
 * Builds a Trust from libcurl's compiled-in CA file and folder. Each is kept only when it exists,
 * after following links, as a regular file or a directory. With no extra file, the client uses the
 * system file, or the folder when there is no file. An extra PEM file is read whole and must
 * contain a certificate marker. With a system folder it becomes ca_file beside that folder;
 * otherwise its text is appended to the system file's text in one shared in-memory bundle.
 */
#include "http/trust.h"

#include <curl/curl.h>

#include <optional>

#include "base/log/log.h"
#include "platform/file.h"
#include "platform/file_status.h"

namespace quillmor::http {
namespace {

// Reads 16 KiB chunks until a read returns zero bytes; an open or read failure leaves its message
// in `error` and yields none.
std::optional<std::string> read_whole_file(const char* path, std::string& error) {
  auto file = platform::File::open_for_reading(path);
  if (!file) {
    error = file.error().message();
    return std::nullopt;
  }
  std::string content;
  char chunk[16 * 1024];
  for (;;) {
    auto got = file->read_some(chunk);
    if (!got) {
      error = got.error().message();
      return std::nullopt;
    }
    if (*got == 0) break;
    content.append(chunk, *got);
  }
  return content;
}

bool is_kind(const char* path, platform::FileKind kind) {
  // libcurl may report no built-in location, as a null pointer.
  if (path == nullptr) return false;
  auto status = platform::status_of(path, platform::Links::Follow);
  return status && status->kind == kind;
}

bool is_directory(const char* path) { return is_kind(path, platform::FileKind::Directory); }

bool is_file(const char* path) { return is_kind(path, platform::FileKind::Regular); }

}  // namespace

Result<Trust, Failure> make_trust(const std::string& extra_ca_file) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* system_file = info != nullptr && is_file(info->cainfo) ? info->cainfo : nullptr;
  const char* system_folder = info != nullptr && is_directory(info->capath) ? info->capath : nullptr;
  Trust trust;
  if (extra_ca_file.empty()) {
    // The bundle alone can be parsed once per client; the folder only where there is no bundle.
    if (system_file != nullptr) {
      trust.ca_file = system_file;
    } else if (system_folder != nullptr) {
      trust.ca_path = system_folder;
    }
    return trust;
  }

  std::string error;
  auto extra = read_whole_file(extra_ca_file.c_str(), error);
  if (!extra) return Failure{FailureKind::Builder, log::concat("cannot read ", extra_ca_file, ": ", error)};
  if (extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Failure{FailureKind::Builder, log::concat(extra_ca_file, " holds no certificate")};
  }
  // The folder is read certificate by certificate, so it can serve beside the extra file without
  // merging any text.
  if (system_folder != nullptr) {
    trust.ca_file = extra_ca_file;
    trust.ca_path = system_folder;
    return trust;
  }
  std::string bundle;
  if (system_file != nullptr) {
    auto system = read_whole_file(system_file, error);
    if (!system) return Failure{FailureKind::Builder, log::concat("cannot read ", system_file, ": ", error)};
    bundle = std::move(*system);
    // Without this newline, the extra file's BEGIN line could run onto the bundle's last END line.
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  }
  // With neither a system file nor a folder, the bundle holds the extra file alone.
  bundle += *extra;
  trust.bundle = std::make_shared<const std::string>(std::move(bundle));
  return trust;
}

}  // namespace quillmor::http
