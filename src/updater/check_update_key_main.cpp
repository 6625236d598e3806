// quillmor-check-update-key KEY: the build's check of the update key setting. A blank key turns
// self-update off; any other must be a minisign public key file in base64.
#include <cstdio>
#include <string_view>

#include "updater/minisign.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quillmor-check-update-key KEY\n", stderr);
    return 2;
  }
  const std::string_view key = argv[1];
  if (key.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) return 0;
  auto read = quillmor::updater::minisign::read_public_key_setting(key);
  if (read) return 0;
  std::fprintf(stderr, "QUILLMOR_UPDATE_PUBKEY is not a minisign public key: %s\n", read.error().c_str());
  return 1;
}
