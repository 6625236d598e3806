#include "game/launch/quick_play.h"

namespace quillmor::game::launch {

std::array<std::string, 2> quick_play(std::string_view host, std::uint16_t port) {
  const bool bare_ipv6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
  std::string address = bare_ipv6 ? "[" + std::string(host) + "]" : std::string(host);
  address += ":" + std::to_string(port);
  return {"--quickPlayMultiplayer", std::move(address)};
}

}  // namespace quillmor::game::launch
