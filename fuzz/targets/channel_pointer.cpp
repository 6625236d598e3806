// The signed channel pointer and its signature file. The input is "<pointer>\0<signature file>";
// the key below is a real Ed25519 key, so well-formed entries reach the signature equation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/pointer.h"
#include "release/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor;
  using namespace quillmor::release;
  static const std::array<pointer::TrustedKey, 1> keys{
      pointer::TrustedKey{"staging-1", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find('\0');
  std::string_view pointer_bytes = input.substr(0, split);
  std::string_view signature_file = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  (void)pointer::parse_pointer(pointer_bytes, config::Environment::Staging, schema::Channel::Stable,
                               "https://cdn.example");
  (void)pointer::verify_signature(pointer_bytes, signature_file, keys);
  (void)pointer::decode_base64_exact(signature_file, 64);
  return 0;
}
