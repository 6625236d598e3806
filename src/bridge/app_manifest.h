#pragma once
// The application manifest: the data the shell reads when the application is built. Fixed at
// build time and compiled in.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/embedded_page.h"

namespace quillmor::bridge {

struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // the embedded page to load, "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user application data folders
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  // Shell commands granted to each window label; the launcher's own commands need no grant.
  std::vector<std::pair<std::string, std::vector<std::string>>> permissions;
  // The self-update component's settings ("pubkey", "requireSignedVersion", "windows").
  nlohmann::json updater;
  // The page the shell serves under its own origin, and the windows' default icon.
  std::span<const EmbeddedAsset> assets;
  EmbeddedIcon icon;

  const WindowConfig* window(std::string_view label) const;
};

// The product name and the identifier of a build for `environment` ("prod", "staging",
// "local"). Each environment has its own, so that launchers of two environments keep apart
// data folders and single-instance guards.
struct ProductNames {
  std::string_view name;
  std::string_view identifier;
  friend bool operator==(const ProductNames&, const ProductNames&) = default;
};
ProductNames product_names(std::string_view environment);

// The manifest of this build.
const AppManifest& app_manifest();

}  // namespace quillmor::bridge
