#pragma once
// The page and the window icon as the build embedded them into the executable. Generated at
// build time from the page's build output; nothing of it is read from disk at run time.

#include <cstddef>
#include <span>
#include <string_view>

namespace quillmor::bridge {

// One file of the page, stored brotli-compressed.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/..."
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // of the decompressed bytes
};

// 8-bit RGBA pixels, row by row without padding.
struct EmbeddedIcon {
  int width = 0, height = 0;
  std::span<const unsigned char> rgba;
};

std::span<const EmbeddedAsset> embedded_assets();
EmbeddedIcon embedded_icon();

}  // namespace quillmor::bridge
