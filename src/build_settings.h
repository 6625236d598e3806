#pragma once
// The values fixed when the launcher was built (CMake cache variables of the same names).

#include <string_view>

namespace quillmor::build {

struct Settings {
  std::string_view environment;       // QUILLMOR_ENVIRONMENT
  std::string_view api_url;           // QUILLMOR_API_URL
  std::string_view cdn_url;           // QUILLMOR_CDN_URL
  std::string_view site_url;          // QUILLMOR_SITE_URL
  std::string_view asset_base_url;    // QUILLMOR_ASSET_BASE_URL
  std::string_view pubkey_prod_1;     // QUILLMOR_PUBKEY_PROD_1
  std::string_view pubkey_staging_1;  // QUILLMOR_PUBKEY_STAGING_1
  std::string_view update_pubkey;     // QUILLMOR_UPDATE_PUBKEY
  std::string_view extra_ca_file;     // QUILLMOR_EXTRA_CA_FILE
  std::string_view version;           // the application version
};

const Settings& settings();

}  // namespace quillmor::build
