#include "updater/launcher_updates.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.h"
#include "support/files.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace quillmor::updater {
namespace {

namespace fs = std::filesystem;

config::Config config_with_cdn(std::string_view cdn) {
  auto config = config::from_settings("staging", cdn, "https://api.test/v1/quillmor", "https://site.test");
  EXPECT_TRUE(config) << (config ? "" : config.error());
  return std::move(config).value();
}

Result<std::shared_ptr<LauncherUpdates>, std::string> create(std::string_view cdn, std::string_view key) {
  static async::Runtime runtime;
  return LauncherUpdates::create(config_with_cdn(cdn), key,
                                 Environment{runtime.executor(), "0.2.0", std::nullopt, "", ""});
}

TEST(LauncherUpdates, EndpointIsTheStableDescriptionBelowTheCdnOrigin) {
  const testing::MinisignSigner signer;
  for (auto cdn : {"https://cdn.test", "https://cdn.test/", "https://cdn.test:8443//"}) {
    auto updates = create(cdn, signer.key_setting());
    ASSERT_TRUE(updates);
    const std::string port = std::string_view(cdn).find(":8443") != std::string_view::npos ? ":8443" : "";
    EXPECT_EQ((*updates)->endpoint.href(), "https://cdn.test" + port + "/launcher/stable/latest.json") << cdn;
  }
}

TEST(LauncherUpdates, EnabledExactlyWhenTheKeyIsNotBlank) {
  const testing::MinisignSigner signer;
  struct Case {
    std::string key;
    bool enabled;
  };
  const Case cases[] = {
      {"", false}, {"  \t\r\n ", false}, {signer.key_setting(), true}, {"  " + signer.key_setting() + "\n", true}};
  for (const auto& c : cases) {
    auto updates = create("https://cdn.test", c.key);
    ASSERT_TRUE(updates) << updates.error();
    EXPECT_EQ((*updates)->enabled, c.enabled) << '"' << c.key << '"';
    EXPECT_EQ((*updates)->component != nullptr, c.enabled);
  }
  // The build refuses such a key; were one compiled in anyway, start-up would stop.
  EXPECT_FALSE(create("https://cdn.test", "RWQ="));
}

// A launcher that quit or was killed during a download, or after the verification, left the
// bundle beside the executable; the next start takes it away before anything is checked.
// Whatever stands at that name goes, or every later install would fail there; a link goes as
// itself, at the name or inside a folder there, and what it names stays.
TEST(LauncherUpdates, StartUpRemovesTheDownloadAnEarlierRunLeftBesideTheExecutable) {
  async::Runtime runtime;
  const testing::MinisignSigner signer;
  using Plant = void (*)(const fs::path& download, const fs::path& elsewhere);
  const std::vector<std::pair<std::string, Plant>> cases = {
      {"half a bundle",
       [](const fs::path& download, const fs::path&) {
         testing::write_file(download, "half a bundle");
         fs::permissions(download, fs::perms(0600));
       }},
      {"a link", [](const fs::path& download, const fs::path& elsewhere) { fs::create_symlink(elsewhere, download); }},
      {"a FIFO", [](const fs::path& download, const fs::path&) { ASSERT_EQ(::mkfifo(download.c_str(), 0600), 0); }},
      {"an empty folder", [](const fs::path& download, const fs::path&) { fs::create_directory(download); }},
      {"a folder with files and links in it",
       [](const fs::path& download, const fs::path& elsewhere) {
         testing::write_file(download / "a/b", "x");
         fs::create_directory_symlink(elsewhere.parent_path() / "kept", download / "a/to-folder");
         fs::create_symlink(elsewhere, download / "to-file");
       }},
  };
  for (const std::string& key : {signer.key_setting(), std::string()}) {
    for (const auto& [what, plant] : cases) {
      SCOPED_TRACE(std::string(key.empty() ? "self-update off, " : "self-update on, ") + what);
      testing::TempDir dir;
      const fs::path executable = dir / "bin/quillmor-launcher";
      testing::write_file(executable, "the running launcher");
      testing::write_file(dir / "bin/.other.update", "not the launcher's");
      testing::write_file(dir / "elsewhere", "kept");
      testing::write_file(dir / "kept/file", "kept");
      plant(dir / "bin/.quillmor-launcher.update", dir / "elsewhere");
      auto updates = LauncherUpdates::create(config_with_cdn("https://cdn.test"), key,
                                             Environment{runtime.executor(), "0.2.0", executable, "", ""});
      ASSERT_TRUE(updates) << updates.error();
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "bin/.quillmor-launcher.update")));
      EXPECT_EQ(testing::read_file(executable), "the running launcher");
      EXPECT_EQ(testing::read_file(dir / "bin/.other.update"), "not the launcher's");
      EXPECT_EQ(testing::read_file(dir / "elsewhere"), "kept");
      EXPECT_EQ(testing::read_file(dir / "kept/file"), "kept");
    }
  }
}

TEST(PendingUpdate, TakesOnlyTheExactVersionAndRestoresOnlyIntoAnEmptySlot) {
  PendingUpdate pending;
  EXPECT_FALSE(pending.take_matching("0.3.0"));
  const Update found{"0.3.0", "https://cdn.test/q.tar.gz", "sig"};
  pending.replace(found);
  EXPECT_FALSE(pending.take_matching("0.3"));
  EXPECT_FALSE(pending.take_matching("v0.3.0"));
  EXPECT_EQ(pending.take_matching("0.3.0"), found);
  EXPECT_FALSE(pending.take_matching("0.3.0"));  // taken out

  // A failed install puts the update back when nothing newer arrived meanwhile...
  pending.restore_if_empty(found);
  EXPECT_EQ(pending.take_matching("0.3.0"), found);
  // ...and drops it when a check stored another.
  const Update newer{"0.4.0", "https://cdn.test/r.tar.gz", "sig2"};
  pending.replace(newer);
  pending.restore_if_empty(found);
  EXPECT_FALSE(pending.take_matching("0.3.0"));
  EXPECT_EQ(pending.take_matching("0.4.0"), newer);

  // A check that finds nothing clears what was kept.
  pending.replace(found);
  pending.replace(std::nullopt);
  EXPECT_FALSE(pending.take_matching("0.3.0"));
}

TEST(Pubkey, IsTheSettingOnlyWhenItIsAString) {
  struct Case {
    nlohmann::json updater;
    const char* expected;
  };
  const Case cases[] = {
      {{{"pubkey", "RWQ="}, {"requireSignedVersion", true}}, "RWQ="},
      {{{"pubkey", ""}}, ""},
      {{{"pubkey", 5}}, ""},
      {{{"pubkey", nullptr}}, ""},
      {{{"pubkey", {{"nested", "RWQ="}}}}, ""},
      {nlohmann::json::object(), ""},
      {nlohmann::json(), ""},  // no settings at all
  };
  for (const auto& c : cases) {
    bridge::AppManifest manifest;
    manifest.updater = c.updater;
    EXPECT_EQ(pubkey(manifest), c.expected) << c.updater.dump();
  }
}

}  // namespace
}  // namespace quillmor::updater
