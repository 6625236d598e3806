#pragma once
// What the launcher asks the operating system about the machine: the installed memory and the
// version of macOS. Each probe answers none when it cannot tell; none is never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor::platform {

// The installed memory in MiB (bytes shifted right by 20).
std::optional<std::uint64_t> total_memory_mb();

// The operating system's product version exactly as its tool prints it ("15.1\n"); none when
// the tool cannot be started or the system has no such version.
std::optional<std::string> os_product_version();

// MiB from the text of a byte count as sysctl prints "hw.memsize": white space around it, an
// optional "+", decimal digits and nothing else, at most 2^64 - 1.
std::optional<std::uint64_t> memory_mb_from_byte_count(std::string_view output);

}  // namespace quillmor::platform
