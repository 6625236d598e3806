#include "platform/identity.h"

namespace quillmor::platform {

// The processor the build targets, in the names releases use.
#if defined(__x86_64__)
#define QUILLMOR_ARCH "x86_64"
#elif defined(__aarch64__)
#define QUILLMOR_ARCH "aarch64"
#else
#error "no release names this processor"
#endif

Identity identity() { return {"linux", QUILLMOR_ARCH}; }

}  // namespace quillmor::platform
