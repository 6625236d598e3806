// The proxy's body decoding. The input is "<Content-Type>\n<body>": the media type's charset
// label and the bytes both come from the web API.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor::http;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find('\n');
  std::string_view media_type = split == std::string_view::npos ? input : input.substr(0, split);
  std::string_view body = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  auto label = charset_parameter(media_type);
  auto text = decode(body, label ? std::string_view(*label) : std::string_view("utf-8"));
  if (!text) return 0;
  // Whatever the bytes, the text handed to the page is valid UTF-8: decoding it as UTF-8 again
  // changes nothing.
  // (A byte-order mark that the text itself starts with is removed once more.)
  std::string_view expected = *text;
  if (expected.starts_with("\xEF\xBB\xBF")) expected.remove_prefix(3);
  auto again = decode(*text, "utf-8");
  if (!again || *again != expected) __builtin_trap();
  return 0;
}
