#include "install/files/hasher.h"

#include <new>
#include <span>
#include <stdexcept>

#include <openssl/evp.h>

#include "base/text/hex.h"
#include "platform/file.h"

namespace quillmor::install::files {

namespace {

constexpr std::size_t kBufferBytes = 262'144;

const EVP_MD* algorithm(HashKind kind) { return kind == HashKind::Sha256 ? EVP_sha256() : EVP_sha1(); }

}  // namespace

struct Hasher::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> digest;
};

Hasher::Hasher(HashKind kind) : kind_(kind), context_(std::make_unique<Context>()) {
  context_->digest.reset(EVP_MD_CTX_new());
  if (!context_->digest) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context_->digest.get(), algorithm(kind), nullptr) != 1) {
    throw std::runtime_error("cannot start a digest");
  }
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("cannot update a digest");
  }
}

std::string Hasher::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->digest.get(), digest, &size) != 1) {
    throw std::runtime_error("cannot finish a digest");
  }
  return text::hex(std::span<const unsigned char>(digest, size));
}

void Hasher::restart() {
  // No algorithm given: the context's own is reset, without a new look-up in the provider store.
  if (EVP_DigestInit_ex(context_->digest.get(), nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot restart a digest");
  }
}

// The buffer is overwritten by every read, so it is never cleared.
FileHasher::FileHasher() : buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {}

Hasher& FileHasher::started(HashKind kind) {
  std::optional<Hasher>& slot = kind == HashKind::Sha256 ? sha256_ : sha1_;
  if (slot) {
    slot->restart();
  } else {
    slot.emplace(kind);
  }
  return *slot;
}

platform::IoResult<std::string> FileHasher::hash(const std::filesystem::path& path, HashKind kind) {
  auto file = platform::File::open_for_reading(path);
  if (!file) return platform::IoError::from(file.error());
  return hash_open(*file, kind, std::string_view());
}

platform::IoResult<std::string> FileHasher::hash(const platform::Folder& folder, std::string_view name, HashKind kind) {
  auto file = folder.open_for_reading(name);
  if (!file) return std::move(file).error();
  return hash_open(*file, kind, folder.where(name));
}

platform::IoResult<std::string> FileHasher::hash_open(platform::File& file, HashKind kind, std::string_view where) {
  Hasher& hasher = started(kind);
  for (;;) {
    auto n = file.read_some(std::span<char>(buffer_.get(), kBufferBytes));
    if (!n) return platform::IoError::at(where, n.error());
    if (*n == 0) break;
    hasher.update(std::string_view(buffer_.get(), *n));
  }
  return hasher.finish();
}

}  // namespace quillmor::install::files
