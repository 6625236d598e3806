// ".quillmor/index.json", the verified index of the game folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/files/verified_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillmor::install::files::VerifiedIndex;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = VerifiedIndex::parse(text);
  if (!index) return 0;
  auto again = VerifiedIndex::parse(index->serialise());
  if (!again || *again != *index) __builtin_trap();
  return 0;
}
