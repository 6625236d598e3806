#pragma once
// The release manifest: the typed records of one release of the game, the release channel, the
// platform pair this launcher runs on, and the filters that pick what applies to that platform.

#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/result.h"
#include "base/json/strict.h"
#include "platform/identity.h"
#include "release/manifest_error.h"

namespace quillmor::release::schema {

class UrlPolicy;

enum class Channel { Stable, Beta };

// "stable" or "beta": the name in JSON, in CDN paths and in accepted-pointer keys.
std::string_view name(Channel channel);
// The channel of that exact name, or none.
std::optional<Channel> channel_named(std::string_view name);

// An (os, arch) pair that release items are judged against; the launcher's own is
// platform::identity().
using Platform = platform::Identity;

using PlatformList = std::optional<std::vector<std::string>>;

// An item applies when each of its lists is absent or names the platform's value; a present but
// empty list matches nothing.
bool applies_to(const PlatformList& os, const PlatformList& arch, const Platform& platform);

struct Components {
  std::string minecraft;
  std::string fabric_loader;
  std::string fabric_api;
  std::string mod;
  std::string java;
};

struct ManifestFile {
  std::string path;  // relative, "/"-separated
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  PlatformList os;
  PlatformList arch;
};

struct AssetIndexRef {
  std::string id;
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};

struct RuntimeFile {
  std::string path;  // relative to the runtime root, and inside the archive to its prefix
  std::string sha256;
  std::uint64_t size = 0;
  bool executable = false;
};

struct Runtime {
  std::string os;
  std::string arch;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string format;  // "tar.gz" or "zip"
  std::string archive_prefix;
  std::string root;
  std::string java;  // relative to root
  std::vector<RuntimeFile> files;
};

struct LaunchArgument {
  std::string value;  // may hold "${name}" placeholders
  PlatformList os;
  PlatformList arch;
};

struct LaunchSpec {
  std::string main_class;
  std::vector<std::string> classpath;
  std::vector<LaunchArgument> jvm_args;
  std::vector<LaunchArgument> game_args;
};

inline bool applies_to(const ManifestFile& file, const Platform& platform) {
  return applies_to(file.os, file.arch, platform);
}
inline bool applies_to(const LaunchArgument& argument, const Platform& platform) {
  return applies_to(argument.os, argument.arch, platform);
}

struct ReleaseManifest {
  std::string release_id;
  Components components;
  std::vector<ManifestFile> files;
  AssetIndexRef assets;
  std::vector<Runtime> runtimes;
  LaunchSpec launch;
  std::vector<std::string> managed_dirs;

  // Reads the record from a parsed document; unknown keys are ignored.
  static Result<ReleaseManifest, json::ReadError> from_json(const json::Value& value);

  // The first runtime, in manifest order, for exactly this os and arch.
  const Runtime* runtime_for(const Platform& platform) const;

  // The files that apply to the platform, in manifest order, as references into this manifest.
  auto files_for(const Platform& platform) const {
    return files | std::views::filter([platform](const ManifestFile& file) { return applies_to(file, platform); });
  }

  // The semantic checks that make a manifest safe to install and start; the first failure.
  Result<void, ManifestError> validate(const UrlPolicy& policy, const Platform& platform) const;
};

// The classpath entries, in classpath order, that name at least one file applying to the
// platform. Views into the manifest.
std::vector<std::string_view> classpath_for(const ReleaseManifest& manifest, const Platform& platform);

}  // namespace quillmor::release::schema
