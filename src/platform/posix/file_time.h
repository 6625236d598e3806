#pragma once
// The modification time of a file as the operating system records it, to the nanosecond. Where
// the nanoseconds live in `struct stat` differs between systems.

#include <sys/stat.h>

#include <cstdint>

namespace quillmor::platform {

// Nanoseconds since the Unix epoch; 0 for a time before it, the largest value past year 2554.
std::uint64_t modification_time_ns(const struct ::stat& status) noexcept;

}  // namespace quillmor::platform
