#pragma once
// Which certificate authorities a client trusts: the operating system's store, and in a test
// deployment one extra CA file beside it (never in its place), set up so that new connections
// do not parse a whole bundle each time.

#include <memory>
#include <string>

#include "base/error/result.h"
#include "http/failure.h"

namespace quillmor::http {

// Where libcurl's handles of one client take their CAs from. Empty fields are switched off.
struct Trust {
  std::string ca_file;                        // one PEM file; libcurl keeps its parsed store for later connections
  std::string ca_path;                        // a hashed certificate folder, read certificate by certificate as needed
  std::shared_ptr<const std::string> bundle;  // PEM text, when no file or folder can serve
};

// The system's store as libcurl was built to find it, plus `extra_ca_file` when not empty. An
// extra file that cannot be read or holds no certificate is a Builder failure.
Result<Trust, Failure> make_trust(const std::string& extra_ca_file);

}  // namespace quillmor::http
