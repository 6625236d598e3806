#pragma once
// Turns a release channel into a verified release manifest: the signed channel pointer, the
// rollback rule, the manifest's size and hash, validation.

#include <filesystem>
#include <memory>

#include "config/config.h"
#include "http/client.h"

namespace quillmor::manifest {

class ReleaseSource {
 public:
  // Cannot fail: a CDN URL the URL policy refuses is kept and fails every fetch.
  ReleaseSource(const config::Config& config, std::shared_ptr<http::Client> client,
                const std::filesystem::path& app_data_dir);
  ReleaseSource(const ReleaseSource&) = delete;
  ReleaseSource& operator=(const ReleaseSource&) = delete;

 private:
  std::shared_ptr<http::Client> client_;
  std::filesystem::path channels_file_;
  config::Environment environment_;
};

}  // namespace quillmor::manifest
