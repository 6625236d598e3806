#include "http/trust.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "log/log.h"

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

}  // namespace

std::string system_ca_bundle() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->cainfo == nullptr) return {};
  std::string ignored;
  return read_whole_file(info->cainfo, ignored).value_or(std::string());
}

Result<std::string, Failure> trust_bundle(const std::string& extra_ca_file) {
  std::string error;
  auto extra = read_whole_file(extra_ca_file.c_str(), error);
  if (!extra) return Failure{FailureKind::Builder, log::concat("cannot read ", extra_ca_file, ": ", error)};
  if (extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Failure{FailureKind::Builder, log::concat(extra_ca_file, " holds no certificate")};
  }
  std::string bundle = system_ca_bundle();
  if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  bundle += *extra;
  return bundle;
}

}  // namespace quillmor::http
