#pragma once
// The update description at "{cdn}/launcher/stable/latest.json" (docs/update-description.md):
// the newest version, and per platform the bundle's URL and signature.

#include <optional>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "updater/update.h"

namespace quillmor::updater {

// "<os>-<arch>" of the platform identity: the key of this launcher's entry.
std::string platform_key();

// The update the description offers to a launcher of version `own_version` on `platform`: none
// when its version is not strictly newer. A description that does not read, or a newer version
// without an entry for the platform, is an error (its text for the diagnostic line).
Result<std::optional<Update>, std::string> read_description(std::string_view body, std::string_view platform,
                                                            std::string_view own_version);

}  // namespace quillmor::updater
