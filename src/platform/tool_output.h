#pragma once
// Runs one of the system's command-line tools and collects what it prints.

#include <optional>
#include <string>
#include <vector>

namespace quillmor::platform {

// Starts `program` (an absolute path) with `arguments`, standard input and error on /dev/null,
// and waits for it. Its standard output, whatever its exit status; none when it cannot be
// started.
std::optional<std::string> tool_output(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quillmor::platform
