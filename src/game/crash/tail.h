#pragma once
// The last bytes of a file that was listed for a crash report. The path may have become
// something else since it was listed: it is opened without blocking and must be a regular file,
// so a FIFO or a device put in its place fails at once instead of waiting for a writer. The
// launcher's own log is reached again through its folders, never through a link.

#include <cstdint>
#include <filesystem>
#include <string>

#include "game/crash/crash_file.h"
#include "platform/storage_error.h"

namespace quillmor::game::crash {

// At most `limit` bytes: the whole file when it is no longer, else its last `limit` bytes as
// its length was when it was opened. An error names the file below the game folder.
platform::IoResult<std::string> read_tail(const CrashFile& file, std::uint64_t limit);

}  // namespace quillmor::game::crash
