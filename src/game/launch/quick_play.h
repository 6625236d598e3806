#pragma once
// The two arguments that make the game join a server as soon as it starts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmor::game::launch {

// "--quickPlayMultiplayer" and the address: "[host]:port" for a bare IPv6 address (a ":" and no
// leading "["), "host:port" otherwise, so an address already in brackets is used as given.
std::array<std::string, 2> quick_play(std::string_view host, std::uint16_t port);

}  // namespace quillmor::game::launch
