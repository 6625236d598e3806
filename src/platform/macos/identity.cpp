#include "platform/identity.h"

namespace quillmor::platform {

// Releases are published for Apple silicon alone.
Identity identity() { return {"macos", "aarch64"}; }

}  // namespace quillmor::platform
