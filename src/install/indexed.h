#pragma once
// The index entries of files that have just been placed.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "async/asio.h"
#include "base/error/result.h"
#include "install/files/verified_index.h"

namespace quillmor::install {

// Looks at placed files (path and hash each) in one task on the pool for blocking calls, in
// their order: each one's size and modification time with its hash. A file that is gone is the
// storage error "file vanished after write".
async::Task<Result<std::vector<files::IndexEntry>>> indexed_all(
    std::vector<std::pair<std::filesystem::path, std::string>> placed);

}  // namespace quillmor::install
