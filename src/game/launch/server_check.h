#pragma once
// The game server of a launch answer, checked before it reaches the game's command line.

#include <cstdint>
#include <string_view>

namespace quillmor::game::launch {

// True when the host (brackets around it, as one pair, allowed) is made only of ASCII letters,
// digits, ".", "-" and ":", is not empty, and the port is not 0. Nothing else can then be read
// into the argument as more than a host and a port.
bool is_acceptable_server(std::string_view host, std::uint16_t port);

}  // namespace quillmor::game::launch
