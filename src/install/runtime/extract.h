#pragma once
// Unpacking a runtime archive (tar.gz or zip) into a staging folder, every entry checked before
// anything of it is written.

#include <string_view>

#include "install/runtime/extract_error.h"
#include "install/runtime/extractor.h"
#include "platform/folder.h"
#include "release/schema.h"

namespace quillmor::install::runtime {

// Blocking. Empties (or creates) the folder `staging` of `temp` and fills it with exactly the
// runtime's listed files from the archive `archive` of `temp`, each verified, with modes 0755 or
// 0644. Stops at the first entry that fails a check.
ExtractResult<void> extract(const platform::Folder& temp, std::string_view archive,
                            const release::schema::Runtime& runtime, std::string_view staging,
                            const Extractor::Cancelled& cancelled, const Extractor::Progress& progress);

// An error of the zip reader (its central directory, an entry header, a name): "zip: {message}".
ExtractError invalid_archive(std::string_view reader_message);

}  // namespace quillmor::install::runtime
