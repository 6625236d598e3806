/*
 * Tests how embedded page files are served. mime_type_for picks a type from the path's final
 * extension. brotli_decompress unpacks a stream only when it yields exactly the announced size.
 * PageAssets looks assets up by exact path, decompresses each one once, and otherwise reports
 * NotFound or Damaged. The last test checks that this build's embedded document names a script and
 * a style sheet that are embedded too.
 */
#include "bridge/page_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "bridge/app_manifest.h"

namespace quillmor::bridge {
namespace {

// Packs text at the Brotli encoder's default settings. The buffer starts at the encoder's
// worst-case bound, and size goes in as the room available and comes back as the bytes written, so
// the resize trims the rest.
std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(PageAssets, MimeTypesByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-Bqo8w40x.js", "text/javascript"},
      {"/assets/index-BCA2Kcwq.css", "text/css"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/data.json", "application/json"},
      {"/assets.js/file", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
      {"/index.HTML", "application/octet-stream"},
  };
  // Only the last segment's extension counts, and case matters, so /assets.js/file and /index.HTML
  // get the fallback type.
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(PageAssets, BrotliStreamsMustGiveExactlyTheAnnouncedSize) {
  const std::string text(5000, 'q');
  const auto packed = compress(text);
  EXPECT_EQ(brotli_decompress(packed, text.size()), text);
  // Being one byte short fails, and so does being one byte over: the stream must produce exactly
  // the announced size.
  EXPECT_EQ(brotli_decompress(packed, text.size() - 1), std::nullopt);
  EXPECT_EQ(brotli_decompress(packed, text.size() + 1), std::nullopt);
  const std::vector<unsigned char> garbage = {1, 2, 3, 4};
  EXPECT_EQ(brotli_decompress(garbage, 4), std::nullopt);
  // An empty text compresses to a valid stream that gives back an empty string for an announced
  // size of zero.
  EXPECT_EQ(brotli_decompress(compress(""), 0), std::string());
}

TEST(PageAssets, ServesExactPathsDecompressedOnceAndNothingElse) {
  const std::string html = "<!DOCTYPE html><title>t</title>";
  const auto packed = compress(html);
  const std::vector<unsigned char> damaged = {9, 9, 9};
  const bridge::EmbeddedAsset assets[] = {
      {"/index.html", packed, html.size()},
      {"/assets/broken.js", damaged, 10},
  };
  PageAssets page(assets);
  auto first = page.get("/index.html");
  ASSERT_TRUE(std::holds_alternative<PageAssets::File>(first));
  EXPECT_EQ(std::get<PageAssets::File>(first).bytes, html);
  EXPECT_EQ(std::get<PageAssets::File>(first).mime_type, "text/html");
  // The same bytes every time: decompressed once and kept.
  auto again = page.get("/index.html");
  // Equal data pointers show that both results share one decompressed buffer.
  EXPECT_EQ(std::get<PageAssets::File>(again).bytes.data(), std::get<PageAssets::File>(first).bytes.data());

  // Paths are not normalised: a missing or trailing slash, another case, a query or a dot-dot
  // segment all miss.
  for (const char* unknown :
       {"/", "", "index.html", "/index.html/", "/INDEX.html", "/index.html?x", "/../index.html"}) {
    auto miss = page.get(unknown);
    ASSERT_TRUE(std::holds_alternative<PageAssets::Miss>(miss)) << unknown;
    EXPECT_EQ(std::get<PageAssets::Miss>(miss), PageAssets::Miss::NotFound) << unknown;
  }
  // A stream that cannot give its announced 10 bytes is Damaged rather than NotFound.
  EXPECT_EQ(std::get<PageAssets::Miss>(page.get("/assets/broken.js")), PageAssets::Miss::Damaged);
}

// The document of this build is exactly the page's frame, and the script bundle and style sheet
// it names are embedded.
TEST(PageAssets, TheEmbeddedDocumentRefersToEmbeddedFiles) {
  PageAssets page(bridge::app_manifest().assets);
  auto index = page.get("/index.html");
  ASSERT_TRUE(std::holds_alternative<PageAssets::File>(index));
  const std::string document(std::get<PageAssets::File>(index).bytes);
  EXPECT_TRUE(document.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(document.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(document.find("<title>Quillmor</title>"), std::string::npos);
  EXPECT_NE(document.find("<div id=\"root\""), std::string::npos);
  // A document with no /assets/ reference skips the frame check.
  if (document.find("/assets/") == std::string::npos) GTEST_SKIP() << "this build embeds the placeholder page";

  const std::regex frame(
      R"re(<!DOCTYPE html>\s*<html lang="en">\s*<head>\s*<meta charset="UTF-8" />\s*)re"
      R"re(<meta name="viewport" content="width=device-width, initial-scale=1.0" />\s*<title>Quillmor</title>\s*)re"
      R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)"></script>\s*)re"
      R"re(<link rel="stylesheet" crossorigin href="(/assets/[^"]+\.css)">\s*</head>\s*)re"
      R"re(<body>\s*<div id="root"></div>\s*</body>\s*</html>\s*)re");
  std::smatch found;
  ASSERT_TRUE(std::regex_match(document, found, frame)) << document;
  // Groups 1 and 2 are the script's src and the style sheet's href, and each must be served by the
  // same PageAssets.
  for (std::size_t i = 1; i <= 2; ++i) {
    EXPECT_TRUE(std::holds_alternative<PageAssets::File>(page.get(found[i].str()))) << found[i];
  }
  EXPECT_EQ(mime_type_for(found[1].str()), "text/javascript");
  EXPECT_EQ(mime_type_for(found[2].str()), "text/css");
}

}  // namespace
}  // namespace quillmor::bridge
