#include "support/url_handler.h"

#include <sys/stat.h>

#include <cstdlib>

#include "support/files.h"
#include "support/wait.h"

namespace quillmor::testing {

UrlHandler::UrlHandler(bool installed) {
  std::filesystem::create_directories(root_ / "data/applications");
  std::filesystem::create_directories(root_ / "config");
  std::filesystem::create_directories(root_ / "system");
  std::filesystem::create_directories(root_ / "home");
  if (!installed) return;
  auto script = root_ / "handler";
  // One short append per URL: a single write, so a reader never sees half a line.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root_ / "opened.txt").string() + "'\n");
  ::chmod(script.c_str(), 0755);
  write_file(root_ / "data/applications/quillmor-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
  write_file(root_ / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=quillmor-test-browser.desktop\n"
             "x-scheme-handler/http=quillmor-test-browser.desktop\n");
}

std::vector<std::string> UrlHandler::environment() const {
  const char* path = std::getenv("PATH");
  return {
      "HOME=" + (root_ / "home").string(),
      "XDG_DATA_HOME=" + (root_ / "data").string(),
      "XDG_CONFIG_HOME=" + (root_ / "config").string(),
      "XDG_DATA_DIRS=" + (root_ / "system").string(),
      "XDG_CONFIG_DIRS=" + (root_ / "system").string(),
      std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
  };
}

std::vector<std::string> UrlHandler::opened() const { return lines_of(read_file(root_ / "opened.txt")); }

std::vector<std::string> UrlHandler::wait_for(std::size_t count, std::chrono::seconds limit) const {
  std::vector<std::string> lines;
  testing::wait_for([&] { return (lines = opened()).size() >= count; }, limit);
  return lines;
}

}  // namespace quillmor::testing
