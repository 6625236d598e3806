#include "platform/inherited_children.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/spawn.h"

namespace quillmor::platform {
namespace {

std::optional<std::uint32_t> number_in(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The parent's id from "/proc/<id>/stat": "<id> (<name>) <state> <parent> ...", where the name
// may itself hold spaces and parentheses, so the fields are counted from the last ")".
std::optional<std::uint32_t> parent_of(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(name_end + 1);
  // " <state> <parent> "
  const auto state = rest.find_first_not_of(' ');
  if (state == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(state);
  const auto after_state = rest.find(' ');
  if (after_state == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(after_state + 1);
  return number_in(rest.substr(0, rest.find(' ')));
}

}  // namespace

std::vector<std::uint32_t> own_children() {
  std::vector<std::uint32_t> children;
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto id = number_in(it->path().filename().native());
    if (!id || *id == self) continue;
    if (parent_of(it->path() / "stat") == self) children.push_back(*id);
  }
  return children;
}

void reap_inherited_children() {
  // One waiting thread for each: the few web processes end together, and a wait for a child of
  // our own can never take another's exit.
  for (const std::uint32_t id : own_children()) {
    try {
      std::thread([id] { (void)Process(id).wait(); }).detach();
    } catch (const std::system_error&) {
      // Without a thread the child stays a zombie until the launcher ends; nothing else is lost.
    }
  }
}

}  // namespace quillmor::platform
