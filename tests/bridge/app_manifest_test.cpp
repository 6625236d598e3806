#include "bridge/app_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "updater/launcher_updates.h"

namespace quillmor::bridge {
namespace {

TEST(AppManifest, TheOneWindow) {
  const auto& manifest = app_manifest();
  ASSERT_EQ(manifest.windows.size(), 1u);
  const auto* main = manifest.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Quillmor");
  EXPECT_EQ(std::pair(main->width, main->height), std::pair(1100, 700));
  EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(900, 600));
  EXPECT_EQ(manifest.window("other"), nullptr);
  EXPECT_EQ(manifest.version, "0.2.0");
}

TEST(AppManifest, EachEnvironmentHasItsOwnNameAndIdentifier) {
  const std::pair<const char*, ProductNames> cases[] = {
      {"prod", {"Quillmor", "com.quillmor.launcher"}},
      {"staging", {"Quillmor Staging", "com.quillmor.launcher.staging"}},
      {"local", {"Quillmor Local", "com.quillmor.launcher.local"}},
  };
  for (const auto& [environment, names] : cases) {
    EXPECT_EQ(product_names(environment), names) << environment;
  }
  // This build carries the names of the environment it was built for.
  const auto& manifest = app_manifest();
  const ProductNames own = product_names(build::settings().environment);
  EXPECT_EQ(manifest.product_name, own.name);
  EXPECT_EQ(manifest.identifier, own.identifier);
}

// The policy's directives by name, each with its sources.
std::map<std::string, std::vector<std::string>> directives_of(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    if (!(words >> name)) continue;
    EXPECT_FALSE(out.contains(name)) << "a repeated directive is ignored by browsers: " << name;
    auto& sources = out[name];
    for (std::string source; words >> source;) sources.push_back(source);
  }
  return out;
}

TEST(AppManifest, ThePageMayReachOnlyItsOwnOrigin) {
  const auto directives = directives_of(app_manifest().content_security_policy);
  ASSERT_TRUE(directives.contains("default-src"));
  EXPECT_EQ(directives.at("default-src"), std::vector<std::string>{"'self'"});
  // Scripts and connections fall back to default-src unless named; wherever they are named, only
  // the page's own origin may stand there: no other host, scheme, wildcard or inline script.
  for (const char* name : {"script-src", "connect-src", "frame-src", "object-src", "worker-src"}) {
    if (!directives.contains(name)) continue;
    EXPECT_EQ(directives.at(name), std::vector<std::string>{"'self'"}) << name;
  }
  for (const auto& [name, sources] : directives) {
    for (const auto& source : sources) {
      EXPECT_TRUE(source == "'self'" || source == "'unsafe-inline'" || source == "data:") << name << " " << source;
      if (source == "'unsafe-inline'") {
        EXPECT_EQ(name, "style-src");
      }
      if (source == "data:") {
        EXPECT_EQ(name, "img-src");
      }
    }
  }
}

TEST(AppManifest, NoGrantReachesTheLinkOpenerOrTheUpdater) {
  const auto& permissions = app_manifest().permissions;
  ASSERT_EQ(permissions.size(), 1u);
  EXPECT_EQ(permissions[0].first, "main");
  for (const auto& command : permissions[0].second) {
    EXPECT_FALSE(command.starts_with("opener:")) << command;
    EXPECT_FALSE(command.starts_with("updater:")) << command;
  }
  const auto& granted = permissions[0].second;
  for (const char* used : {"app:version", "event:listen", "event:unlisten"}) {
    EXPECT_NE(std::find(granted.begin(), granted.end(), used), granted.end()) << used;
  }
}

TEST(AppManifest, EmbedsTheDocumentAndAThirtyTwoPixelRgbaIcon) {
  const auto& manifest = app_manifest();
  EXPECT_TRUE(std::any_of(manifest.assets.begin(), manifest.assets.end(),
                          [](const EmbeddedAsset& a) { return a.path == "/index.html" && !a.brotli.empty(); }));
  EXPECT_EQ(manifest.icon.width, 32);
  EXPECT_EQ(manifest.icon.height, 32);
  EXPECT_EQ(manifest.icon.rgba.size(), 4096u);
  // Not a blank image: some pixels are opaque, some transparent.
  bool opaque = false, transparent = false;
  for (std::size_t i = 3; i < manifest.icon.rgba.size(); i += 4) {
    opaque |= manifest.icon.rgba[i] == 255;
    transparent |= manifest.icon.rgba[i] == 0;
  }
  EXPECT_TRUE(opaque && transparent);
}

TEST(AppManifest, TheLauncherFindsTheBuildsUpdateKeyInTheUpdaterSettings) {
  // The self-update is checked against this key only; a key the launcher could not find there
  // would turn the self-update off without a word.
  EXPECT_EQ(updater::pubkey(app_manifest()), build::settings().update_pubkey);
  EXPECT_EQ(app_manifest().updater.at("requireSignedVersion"), true);
}

}  // namespace
}  // namespace quillmor::bridge
