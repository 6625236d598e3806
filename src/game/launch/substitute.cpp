#include "game/launch/substitute.h"

#include <algorithm>

namespace quillmor::game::launch {
namespace {

const std::string* lookup(const Placeholders& table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == name; });
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::string substitute(std::string_view text, const Placeholders& table) {
  std::string out;
  std::string_view rest = text;
  while (true) {
    const std::size_t open = rest.find("${");
    if (open == std::string_view::npos) break;
    out.append(rest.substr(0, open));
    const std::size_t close = rest.find('}', open + 2);
    if (close == std::string_view::npos) {
      rest.remove_prefix(open);
      break;
    }
    const std::string_view name = rest.substr(open + 2, close - open - 2);
    if (const std::string* value = lookup(table, name)) {
      out.append(*value);
    } else {
      out.append(rest.substr(open, close - open + 1));
    }
    rest.remove_prefix(close + 1);
  }
  out.append(rest);
  return out;
}

}  // namespace quillmor::game::launch
