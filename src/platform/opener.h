#pragma once
// The link opener: hands a URL to the user's default handler for its scheme (the default
// browser for https). No shell is involved and no particular application is named.

#include <string>
#include <string_view>

#include "base/error/result.h"

namespace quillmor::platform {

// Success once the handler has been started; otherwise why not (for diagnostics only). Any
// thread.
Result<void, std::string> open_with_default_handler(std::string_view url);

}  // namespace quillmor::platform
