#include "game/launch/server_check.h"

#include <algorithm>

namespace quillmor::game::launch {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
}

}  // namespace

bool is_acceptable_server(std::string_view host, std::uint16_t port) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty() && std::all_of(host.begin(), host.end(), is_host_char) && port != 0;
}

}  // namespace quillmor::game::launch
