#include "http/trust.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/log/log.h"

namespace quillmor::http {
namespace {

std::optional<std::string> read_whole_file(const char* path, std::string& error) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string content;
  char chunk[16 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

bool is_directory(const char* path) {
  struct stat info {};
  return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const char* path) {
  struct stat info {};
  return path != nullptr && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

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
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  }
  bundle += *extra;
  trust.bundle = std::make_shared<const std::string>(std::move(bundle));
  return trust;
}

}  // namespace quillmor::http
