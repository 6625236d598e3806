#pragma once
// One update as the update description announces it.

#include <string>

namespace quillmor::updater {

struct Update {
  std::string version;    // the version text the update description announced
  std::string url;        // where the new bundle is downloaded from
  std::string signature;  // the bundle's minisign signature file, in base64

  friend bool operator==(const Update&, const Update&) = default;
};

}  // namespace quillmor::updater
