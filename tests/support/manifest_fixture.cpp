/*
 * Builds one release manifest as ordered JSON, so keys keep the order written here and a test can
 * change or drop a single field and serialise the rest as before. Each hash is a run of one
 * character, and each entry uses its own character, so no two entries share a digest.
 */
#include "support/manifest_fixture.h"

namespace quillmor::testing {

// For example, 'b' gives a string of 64 'b' characters, the right length and alphabet for a hex
// SHA-256.
std::string digest64(char c) { return std::string(64, c); }

// CDN URLs are made by plain concatenation, so an origin ending in "/" would put "//" into every
// CDN URL below.
nlohmann::ordered_json valid_manifest(const std::string& cdn) {
  using J = nlohmann::ordered_json;
  // The single runtime is for macos/aarch64, matching kFixturePlatform, while the only file with
  // an arch list names x86_64. The first library comes from a fixed origin, not `cdn`. The assets
  // entry carries a 40-character sha1 instead of a sha256.
  return J{
      {"schemaVersion", 1},
      {"releaseId", "2024.05.01-3"},
      {"components",
       {{"minecraft", "1.20.1"},
        {"fabricLoader", "0.15.0"},
        {"fabricApi", "0.90.0"},
        {"mod", "1.4.2"},
        {"java", "17"}}},
      {"files", J::array({
                    {{"path", "libraries/a.jar"},
                     {"url", "https://libraries.minecraft.net/a.jar"},
                     {"sha256", digest64('a')},
                     {"size", 10}},
                    {{"path", "mods/quillmor.jar"},
                     {"url", cdn + "/v1/files/quillmor.jar"},
                     {"sha256", digest64('b')},
                     {"size", 5}},
                    {{"path", "natives/x.so"},
                     {"url", cdn + "/v1/files/x.so"},
                     {"sha256", digest64('c')},
                     {"size", 1},
                     {"arch", J::array({"x86_64"})}},
                })},
      {"assets",
       {{"id", "5"},
        {"url", "https://piston-meta.mojang.com/v1/packages/0/5.json"},
        {"sha1", std::string(40, 'd')},
        {"size", 100}}},
      {"runtimes",
       J::array(
           {{{"os", "macos"},
             {"arch", "aarch64"},
             {"url", cdn + "/v1/runtimes/jre.tar.gz"},
             {"sha256", digest64('e')},
             {"size", 1000},
             {"format", "tar.gz"},
             {"archivePrefix", "jdk"},
             {"root", "runtime"},
             {"java", "bin/java"},
             {"files", J::array({{{"path", "bin/java"}, {"sha256", digest64('f')}, {"size", 10}, {"executable", true}},
                                 {{"path", "lib/modules"}, {"sha256", digest64('0')}, {"size", 20}}})}}})},
      {"launch",
       {{"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"classpath", J::array({"libraries/a.jar", "mods/quillmor.jar"})},
        {"jvmArgs",
         J::array({{{"value", "-Xss1M"}}, {{"value", "-XstartOnFirstThread"}, {"os", J::array({"macos"})}}})},
        {"gameArgs", J::array({{{"value", "--gameDir"}}, {{"value", "${game_directory}"}}})}}},
      {"managedDirs", J::array({"mods", "libraries"})},
  };
}

}  // namespace quillmor::testing
