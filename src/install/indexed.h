#pragma once
// The index entries of files that have just been placed.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/asio.h"
#include "base/error/result.h"
#include "install/files/game_folders.h"
#include "install/files/verified_index.h"

namespace quillmor::install {

// Looks at placed files (relative path and hash each) through the game directory's folders in
// one task on the pool for blocking calls, in their order: each one's size and modification time
// with its hash. A file that is gone, or whose folder is, is the storage error "file vanished
// after write".
async::Task<Result<std::vector<files::IndexEntry>>> indexed_all(
    std::shared_ptr<files::GameFolders> folders, std::vector<std::pair<std::string, std::string>> placed);

}  // namespace quillmor::install
