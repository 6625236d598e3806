#include "game/broker/key.h"

#include <sodium.h>

#include <array>
#include <cstddef>

#include "platform/random.h"

namespace quillmor::game::broker {
namespace {

constexpr std::size_t kKeyBytes = 32;

}  // namespace

std::optional<std::string> make_key() {
  std::array<std::byte, kKeyBytes> bytes{};
  if (!platform::random_bytes(bytes)) return std::nullopt;
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_ENCODED_LEN(kKeyBytes, variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  text.resize(text.find('\0'));
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

bool key_matches(std::string_view given, std::string_view key) {
  if (given.size() != key.size()) return false;
  return sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

}  // namespace quillmor::game::broker
