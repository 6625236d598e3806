#pragma once
// One target from its URL to a verified, placed and indexed file; the batch over many is
// Installer::download_all.

#include <string>
#include <utility>

#include "async/asio.h"
#include "base/error/error.h"
#include "base/error/result.h"
#include "install/files/verified_index.h"
#include "install/target.h"
#include "install/transfer.h"

namespace quillmor::install {

// The target's relative path and the index entry of the placed file.
async::Task<Result<std::pair<std::string, files::IndexEntry>>> download_one(install::Transfer& transfer, Target target);

}  // namespace quillmor::install
