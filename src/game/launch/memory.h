#pragma once
// How much memory the game gets.

#include <cstdint>
#include <optional>

namespace quillmor::game::launch {

// MiB for "-Xmx", from the installed memory in MiB: 2048 when that is unknown; otherwise half of
// it but at least 2048, at most what leaves 1024 free but at least 1024, and never over 4096.
std::uint64_t memory_setting(std::optional<std::uint64_t> installed_mb);

}  // namespace quillmor::game::launch
