#pragma once
// One file offered for a crash report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmor::game::crash {

// The most of one file that a report carries, and so the largest size ever shown.
inline constexpr std::uint64_t kMaxFileSize = 2 * 1024 * 1024;

struct CrashFile {
  // The name inside the archive and on the page; for the game's own files also where the file
  // lies below the game folder.
  std::string name;
  std::filesystem::path path;  // never shown to the page
  std::uint64_t size = 0;      // when listed, at most kMaxFileSize
  // The game folder of a file of the launcher's own, which `path` is then relative to: it is
  // reached through the folders on the way from there, never through a link. None for the
  // game's files, which a link may lead to.
  std::optional<std::filesystem::path> within = std::nullopt;

  // {"name", "size"}; the path stays on this side.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const CrashFile&, const CrashFile&) = default;
};

}  // namespace quillmor::game::crash
