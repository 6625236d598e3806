#include "install/installer.h"

#include "build_settings.h"

namespace quillmor::install {

Installer::Installer(std::shared_ptr<http::Client> client_, std::filesystem::path game_dir_)
    : game_dir(std::move(game_dir_)), asset_base(build::settings().asset_base_url), client(std::move(client_)) {}

}  // namespace quillmor::install
