#include "platform/inherited_children.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/linux/inherited_children.h"
#include "platform/spawn.h"

namespace quillmor::platform {
namespace {

std::optional<std::uint32_t> number_in(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The whole text of a file below the process folder; none when it cannot be read to its end. A
// process or thread that ends between the open and the read fails the read (ESRCH), which is
// no more than its being gone.
std::optional<std::string> text_of(const std::filesystem::path& path) {
  auto file = File::open_for_reading(path);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (true) {
    const auto read = file->read_some(buffer);
    if (!read) return std::nullopt;
    if (*read == 0) return text;
    text.append(buffer, *read);
  }
}

// The parent's id from "/proc/<id>/stat": "<id> (<name>) <state> <parent> ...", where the name
// may itself hold spaces and parentheses, so the fields are counted from the last ")".
std::optional<std::uint32_t> parent_of(const std::filesystem::path& stat_file) {
  const auto text = text_of(stat_file);
  if (!text) return std::nullopt;
  const std::string_view stat = *text;
  const auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  // " <state> <parent> "
  const auto state = rest.find_first_not_of(' ');
  if (state == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(state);
  const auto after_state = rest.find(' ');
  if (after_state == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(after_state + 1);
  return number_in(rest.substr(0, rest.find(' ')));
}

// A thread's list of children: decimal ids, each followed by a space.
void add_ids(std::string_view list, std::vector<std::uint32_t>& ids) {
  while (!list.empty()) {
    const auto end = list.find(' ');
    if (const auto id = number_in(list.substr(0, end))) ids.push_back(*id);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
}

// The children that the threads of `self` list; none when no thread has a list. A child belongs
// to the thread that started it, and to another thread of the process once that one ends.
std::optional<std::vector<std::uint32_t>> listed_children(const std::filesystem::path& proc, std::uint32_t self) {
  std::optional<std::vector<std::uint32_t>> children;
  std::error_code error;
  for (std::filesystem::directory_iterator it(proc / std::to_string(self) / "task", error), end; !error && it != end;
       it.increment(error)) {
    // A thread that ended since the folder was read has no list any more, and no child left.
    const auto list = text_of(it->path() / "children");
    if (!list) continue;
    if (!children) children.emplace();
    add_ids(*list, *children);
  }
  return children;
}

// For a kernel without the lists: every process on the machine is read, some 16 microseconds each.
std::vector<std::uint32_t> scanned_children(const std::filesystem::path& proc, std::uint32_t self) {
  std::vector<std::uint32_t> children;
  std::error_code error;
  for (std::filesystem::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
    const auto id = number_in(it->path().filename().native());
    if (!id || *id == self) continue;
    if (parent_of(it->path() / "stat") == self) children.push_back(*id);
  }
  return children;
}

}  // namespace

namespace linux_os {

std::vector<std::uint32_t> children_of(const std::filesystem::path& proc, std::uint32_t self) {
  if (auto listed = listed_children(proc, self)) return std::move(*listed);
  return scanned_children(proc, self);
}

}  // namespace linux_os

std::vector<std::uint32_t> own_children() {
  return linux_os::children_of(linux_os::kProcFolder, static_cast<std::uint32_t>(::getpid()));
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
