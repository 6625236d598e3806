#pragma once
// Which certificate authorities a client trusts. Normally libcurl's defaults: the operating
// system's store. A test deployment adds one CA file; it is added to the system's bundle, never
// put in its place, so the client keeps trusting public servers too.

#include <string>

#include "error/result.h"
#include "http/failure.h"

namespace quillmor::http {

// The system's CA bundle as libcurl would load it (empty when libcurl names no bundle file or
// the file cannot be read; the system's certificate folder, if any, applies either way).
std::string system_ca_bundle();

// The system's bundle followed by the extra file, in PEM. An extra file that cannot be read or
// holds no certificate is a Builder failure.
Result<std::string, Failure> trust_bundle(const std::string& extra_ca_file);

}  // namespace quillmor::http
