#include "platform/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillmor::platform {
namespace {

std::optional<std::string> account_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// "/home/a/" and "/home/a" are the same folder; the shorter form is what text holds.
std::optional<std::filesystem::path> absolute_folder(std::string text) {
  if (text.empty() || text.front() != '/') return std::nullopt;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(std::move(text));
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    if (auto folder = absolute_folder(home)) return folder;
  }
  if (auto home = account_home()) return absolute_folder(std::move(*home));
  return std::nullopt;
}

}  // namespace quillmor::platform
