/*
 * Serves embedded page files. get finds a file by exact path, decompresses its brotli bytes
 * through brotli_decompress on the first request, and caches them in the slot with the same index.
 * It pairs the bytes with a MIME type chosen by extension.
 */
#include "bridge/page_assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "base/log/log.h"

namespace quillmor::bridge {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  // Only a dot after the last slash counts, so "/a.b/c" gets the octet-stream fallback; matching
  // is case-sensitive, so ".HTML" also falls back.
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto extension = path.substr(dot);
    for (const auto& [suffix, type] : types) {
      if (extension == suffix) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t written = size;
  // One spare byte tells a stream that would be longer than announced from an exact one.
  out.push_back('\0');
  ++written;
  // On entry `written` holds the capacity, size + 1, and the decoder sets it to the bytes
  // produced. A stream longer than announced fills the spare byte, and a shorter one falls below
  // size; both fail the `written != size` test.
  if (BrotliDecoderDecompress(compressed.size(), compressed.data(), &written,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      written != size) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

PageAssets::PageAssets(std::span<const bridge::EmbeddedAsset> assets) : assets_(assets), decompressed_(assets.size()) {}

std::variant<PageAssets::File, PageAssets::Miss> PageAssets::get(std::string_view path) {
  for (std::size_t i = 0; i < assets_.size(); ++i) {
    if (assets_[i].path != path) continue;
    auto& bytes = decompressed_[i];
    // A slot stays empty after a failed decompression, so each later request for that path retries
    // and logs again.
    if (!bytes) {
      bytes = brotli_decompress(assets_[i].brotli, assets_[i].size);
      if (!bytes) {
        log::line(log::concat("embedded page file is damaged: ", path));
        return Miss::Damaged;
      }
    }
    return File{*bytes, mime_type_for(path)};
  }
  return Miss::NotFound;
}

}  // namespace quillmor::bridge
