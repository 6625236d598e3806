// The WHATWG URL parser and the joining rules built on it. The input is "<base>\n<rest>".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/config/config.h"
#include "base/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find('\n');
  std::string_view base_text = split == std::string_view::npos ? input : input.substr(0, split);
  std::string_view rest = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  auto base = url::Url::parse(base_text);
  if (base) {
    // A serialisation is itself a URL that serialises the same way.
    auto again = url::Url::parse(base->href());
    if (!again || again->href() != base->href()) __builtin_trap();
  }
  auto fixed = url::Url::parse("https://api.example/v1/quillmor");
  const url::Url& against = base ? *base : *fixed;
  if (auto joined = config::join_path(against, rest)) (void)config::relative_to(against, *joined);
  if (auto other = url::Url::parse(rest)) {
    (void)config::relative_to(against, *other);
    (void)url::same_origin(against, *other);
  }
  (void)url::form_decode(rest);
  (void)url::percent_encode_component(rest);
  return 0;
}
