// "channels.json", the accepted-pointer state the launcher keeps across restarts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/accepted_pointers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor::release::state;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = parse(text);
  if (!entries) return 0;
  // What is accepted is saved as it was read.
  auto again = parse(serialize(*entries));
  if (!again || *again != *entries) __builtin_trap();
  return 0;
}
