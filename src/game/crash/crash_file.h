#pragma once
// One file offered for a crash report.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmor::game::crash {

// The most of one file that a report carries, and so the largest size ever shown.
inline constexpr std::uint64_t kMaxFileSize = 2 * 1024 * 1024;

struct CrashFile {
  std::string name;            // the name inside the archive and on the page
  std::filesystem::path path;  // never shown to the page
  std::uint64_t size = 0;      // when listed, at most kMaxFileSize

  // {"name", "size"}; the path stays on this side.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const CrashFile&, const CrashFile&) = default;
};

}  // namespace quillmor::game::crash
