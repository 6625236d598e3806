#pragma once
// Private XDG folders with a default handler for https URLs that writes every URL it is given
// as one line to a file, standing in for the user's browser.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmor::testing {

class UrlHandler {
 public:
  // `installed` false: the same folders with no handler at all.
  explicit UrlHandler(bool installed = true);

  // XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_DATA_DIRS and HOME for a child, plus PATH.
  std::vector<std::string> environment() const;
  // The URLs opened so far.
  std::vector<std::string> opened() const;
  // Waits (generously) until `count` URLs have been opened and answers them.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const;
  const TempDir& root() const { return root_; }

 private:
  TempDir root_;
};

}  // namespace quillmor::testing
