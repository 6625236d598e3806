#include "bridge/app_manifest.h"

#include "build_settings.h"

namespace quillmor::bridge {

const WindowConfig* AppManifest::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

ProductNames product_names(std::string_view environment) {
  if (environment == "prod") return {"Quillmor", "com.quillmor.launcher"};
  if (environment == "local") return {"Quillmor Local", "com.quillmor.launcher.local"};
  return {"Quillmor Staging", "com.quillmor.launcher.staging"};
}

const AppManifest& app_manifest() {
  static const AppManifest manifest = [] {
    AppManifest m;
    const ProductNames names = product_names(build::settings().environment);
    m.product_name = std::string(names.name);
    m.version = std::string(build::settings().version);
    m.identifier = std::string(names.identifier);
    m.windows.push_back(WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = "Quillmor",
        .width = 1100,
        .height = 700,
        .min_width = 900,
        .min_height = 600,
    });
    // The page loads scripts from its own origin only and connects to nothing else: the shell's
    // bridge is a script message handler, not a network origin, so connect-src names no bridge
    // source, and the bridge's injected scripts need no hash (page policies do not govern them).
    m.content_security_policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";
    // The shell's own commands the page uses; the launcher's commands need no grant, and the
    // link opener and the self-update component have no command the page could reach.
    m.permissions = {{"main", {"app:version", "event:listen", "event:unlisten"}}};
    m.updater = {
        {"pubkey", std::string(build::settings().update_pubkey)},
        {"requireSignedVersion", true},
        {"windows", {{"installMode", "passive"}}},
    };
    m.assets = embedded_assets();
    m.icon = embedded_icon();
    return m;
  }();
  return manifest;
}

}  // namespace quillmor::bridge
