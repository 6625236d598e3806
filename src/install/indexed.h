#pragma once
// The index entry of a file that has just been placed.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "async/asio.h"
#include "base/error/result.h"
#include "install/files/verified_index.h"

namespace quillmor::install {

// Looks at the placed file on the pool for blocking calls: its size and modification time with
// `hash`. A file that is gone is the storage error "file vanished after write".
async::Task<Result<files::IndexEntry>> indexed(std::filesystem::path path, std::string hash);

// The same for many placed files (path and hash each) in one task on the pool, in their order.
async::Task<Result<std::vector<files::IndexEntry>>> indexed_all(
    std::vector<std::pair<std::filesystem::path, std::string>> placed);

}  // namespace quillmor::install
