#pragma once
// Filling the "${name}" placeholders of the manifest's launch arguments.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor::game::launch {

// (name, value) pairs, looked up by exact name in order.
using Placeholders = std::vector<std::pair<std::string_view, std::string>>;

// One pass from left to right: a known "${name}" becomes its value, which is never scanned again;
// an unknown name, an empty "${}" and a "${" without a closing "}" stay as written. Never fails.
std::string substitute(std::string_view text, const Placeholders& table);

}  // namespace quillmor::game::launch
