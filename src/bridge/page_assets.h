#pragma once
// The embedded page as the custom scheme serves it: files looked up by exact path, each
// decompressed once, when it is first asked for, and kept for the rest of the run.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/embedded_page.h"

namespace quillmor::bridge {

// The MIME type for a served path, by its extension. Module scripts are only run when they come
// with a JavaScript type.
std::string_view mime_type_for(std::string_view path);

// The bytes of an RFC 7932 stream that must decompress to exactly `size` bytes; none otherwise.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t size);

class PageAssets {
 public:
  struct File {
    std::string_view bytes;
    std::string_view mime_type;
  };
  enum class Miss { NotFound, Damaged };

  explicit PageAssets(std::span<const bridge::EmbeddedAsset> assets);

  // Main thread only. The bytes stay valid as long as this object lives.
  std::variant<File, Miss> get(std::string_view path);

 private:
  std::span<const bridge::EmbeddedAsset> assets_;
  std::vector<std::optional<std::string>> decompressed_;
};

}  // namespace quillmor::bridge
