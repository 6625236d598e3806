#include "manifest/release_source.h"

namespace quillmor::manifest {

ReleaseSource::ReleaseSource(const config::Config& config, std::shared_ptr<http::Client> client,
                             const std::filesystem::path& app_data_dir)
    : client_(std::move(client)), channels_file_(app_data_dir / "channels.json"), environment_(config.environment) {}

}  // namespace quillmor::manifest
