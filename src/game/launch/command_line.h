#pragma once
// The game's command line: the Java executable of the release's runtime and its arguments (the
// memory options, the manifest's JVM arguments, two fixed JVM flags, the main class and the
// manifest's game arguments), with the placeholders filled in.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/error/result.h"
#include "release/schema.h"

namespace quillmor::game::launch {

struct CommandLine {
  std::filesystem::path java;
  std::vector<std::string> args;
};

// What the builder needs; it borrows everything.
struct Launch {
  const std::filesystem::path& game_dir;
  const release::schema::ReleaseManifest& manifest;
  release::schema::Platform platform;
  std::string_view launcher_version;
  std::string_view account_id;
  std::uint64_t memory_mb;

  // "platform_unsupported" when the manifest has no runtime for the platform;
  // "storage_unavailable" for the first path that is not valid UTF-8.
  Result<CommandLine> command_line() const;
};

}  // namespace quillmor::game::launch
