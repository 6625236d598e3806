#pragma once
// The names in a folder, as the system's directory stream gives them, one by one.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/error/result.h"

namespace quillmor::platform {

// One place in a listing: an entry's name, or the error the system gave in its stead.
using ListedName = Result<std::string, std::error_code>;

// The entries of `folder` ("." and ".." left out) in the order the system lists them. An entry
// the system cannot read stands in the list as its error, and the reading goes on past it; an
// error straight after another ends the list, since the stream has then stopped moving on. Fails
// only when the folder cannot be opened.
Result<std::vector<ListedName>, std::error_code> list_folder(const std::filesystem::path& folder);

}  // namespace quillmor::platform
