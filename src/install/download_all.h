#pragma once
// One target from its URL to a verified, placed and indexed file; the batch over many is
// Installer::download_all.

#include <string>
#include <utility>

#include "async/asio.h"
#include "error/error.h"
#include "error/result.h"
#include "install/download/transfer.h"
#include "install/files/verified_index.h"
#include "install/target.h"

namespace quillmor::install {

// The target's relative path and the index entry of the placed file.
async::Task<Result<std::pair<std::string, files::IndexEntry>>> download_one(download::Transfer& transfer,
                                                                            Target target);

}  // namespace quillmor::install
