// The strict JSON reader under every document the launcher receives or keeps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/strict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) return 0;
  // What was accepted must be writable again and read back as the same value.
  auto again = json::parse(value->dump());
  if (!again || *again != *value) __builtin_trap();
  if (auto reader = json::ObjectReader::of(*value, "doc")) {
    (void)reader->u64("size");
    (void)reader->string("path");
    (void)reader->u32("sequence");
  }
  (void)json::to_u32(*value);
  (void)json::to_u64(*value);
  return 0;
}
