#pragma once
// The platform this launcher was built for. It names the launcher to every peer (the
// User-Agent, the launcher record) and picks what applies to it from a release (files,
// arguments, the Java runtime) and from an update description.

#include <string_view>

namespace quillmor::platform {

struct Identity {
  std::string_view os;
  std::string_view arch;
};

Identity identity();

}  // namespace quillmor::platform
