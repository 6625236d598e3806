#pragma once
// How Linux finds a process's children, with the process folder as a parameter so that tests can
// lay out one of their own.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quillmor::platform::linux_os {

inline constexpr const char* kProcFolder = "/proc";

// The children of process `self`, as the lists the kernel keeps for each of its threads
// (<proc>/<self>/task/<thread>/children) name them. A kernel built without those lists has
// every process's stat file read instead, for the ones that name `self` as their parent.
std::vector<std::uint32_t> children_of(const std::filesystem::path& proc, std::uint32_t self);

}  // namespace quillmor::platform::linux_os
