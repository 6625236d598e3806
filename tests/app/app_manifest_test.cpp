/*
 * Checks the built-in app manifest: its single main window and sizes, version and identifier, the
 * page's content security policy, the commands granted to the page, the embedded page and icon,
 * and the updater settings.
 */
#include "app/app_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmor::app {
namespace {

TEST(AppManifest, TheOneWindow) {
  const auto& manifest = app_manifest();
  ASSERT_EQ(manifest.windows.size(), 1u);
  const auto* main = manifest.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Quillmor");
  // Comparing pairs reports both dimensions in one failure.
  EXPECT_EQ(std::pair(main->width, main->height), std::pair(1100, 700));
  EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(900, 600));
  // An unknown window label gives nullptr.
  EXPECT_EQ(manifest.window("other"), nullptr);
  EXPECT_EQ(manifest.version, "0.2.0");
  EXPECT_EQ(manifest.identifier, "com.quillmor.launcher.staging");
}

TEST(AppManifest, ThePageMayReachOnlyItsOwnOrigin) {
  EXPECT_EQ(app_manifest().content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'");
}

TEST(AppManifest, NoGrantReachesTheLinkOpenerOrTheUpdater) {
  const auto& permissions = app_manifest().permissions;
  ASSERT_EQ(permissions.size(), 1u);
  EXPECT_EQ(permissions[0].first, "main");
  // Every command granted to main is checked by prefix.
  for (const auto& command : permissions[0].second) {
    EXPECT_FALSE(command.starts_with("opener:")) << command;
    EXPECT_FALSE(command.starts_with("updater:")) << command;
  }
  const auto& granted = permissions[0].second;
  // The commands the page uses must each be granted.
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
  // 32 x 32 pixels at four bytes each is 4096 bytes.
  EXPECT_EQ(manifest.icon.rgba.size(), 4096u);
  // Not a blank image: some pixels are opaque, some transparent.
  bool opaque = false, transparent = false;
  // Index 3 is the first pixel's alpha byte, and a step of four visits each pixel's alpha.
  for (std::size_t i = 3; i < manifest.icon.rgba.size(); i += 4) {
    opaque |= manifest.icon.rgba[i] == 255;
    transparent |= manifest.icon.rgba[i] == 0;
  }
  EXPECT_TRUE(opaque && transparent);
}

TEST(AppManifest, UpdaterSettings) {
  const auto& updater = app_manifest().updater;
  EXPECT_TRUE(updater.at("pubkey").is_string());
  // Compared with a JSON boolean, so a string "true" would fail.
  EXPECT_EQ(updater.at("requireSignedVersion"), true);
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
}

}  // namespace
}  // namespace quillmor::app
