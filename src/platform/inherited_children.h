#pragma once
// Children this process did not start. A restart in place keeps the process and its children,
// so the new image inherits the old one's web processes; nothing in the new image knows them,
// and each would stay a zombie once it ends.

#include <cstdint>
#include <vector>

namespace quillmor::platform {

// The ids of this process's children at this moment.
std::vector<std::uint32_t> own_children();

// Reaps the children this process has at the moment of the call, in the background, each as it
// ends. Meant for the first moment of start-up, before the launcher starts a child of its own:
// every child there is then inherited. Each is waited for by its own id, so a child started
// later, which its starter waits for, is never taken.
void reap_inherited_children();

}  // namespace quillmor::platform
