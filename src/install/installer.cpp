#include "install/installer.h"

#include "build_settings.h"

namespace quillmor::install {

Installer::Installer(std::shared_ptr<http::Client> client_, std::filesystem::path game_dir_, InstallerOptions options)
    : game_dir(std::move(game_dir_)),
      asset_base(options.asset_base.empty() ? std::string(build::settings().asset_base_url)
                                            : std::move(options.asset_base)),
      retry_wait(options.retry_wait),
      client(std::move(client_)) {}

void cancel_install(Installer& installer) { installer.cancel.set(true); }

void pause_install(Installer& installer, bool paused) { installer.pause.set(paused); }

void set_download_limit(Installer& installer, std::optional<std::uint64_t> bytes_per_second) {
  installer.limiter.set(bytes_per_second.value_or(0));
}

}  // namespace quillmor::install
