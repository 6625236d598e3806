#pragma once
// One file the game directory must hold: what it must hash to, where it goes, where it comes
// from. Targets are plain values, copied onto the list of files to download.

#include <cstdint>
#include <optional>
#include <string>

#include "base/url/url.h"
#include "install/files/hasher.h"

namespace quillmor::install {

struct Target {
  files::HashKind hash_kind = files::HashKind::Sha256;
  // Expected digest, lowercase hexadecimal.
  std::string hash;
  // Relative to the game directory, "/"-separated.
  std::string path;
  // Absent for runtime files, which only come out of the runtime archive.
  std::optional<url::Url> url;
  std::uint64_t size = 0;
  // Verification may trust a matching entry of the verified index instead of hashing.
  bool use_index = false;
};

}  // namespace quillmor::install
