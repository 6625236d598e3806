#pragma once
// Streaming SHA-256 and SHA-1: files and downloads are hashed piece by piece as they are read or
// received, never held whole.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "install/files/storage_error.h"

namespace quillmor::install::files {

enum class HashKind { Sha256, Sha1 };

class Hasher {
 public:
  explicit Hasher(HashKind kind);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  HashKind kind() const noexcept { return kind_; }
  void update(std::string_view bytes);
  // The digest as lowercase hexadecimal: 64 digits for SHA-256, 40 for SHA-1. The hasher is
  // used up afterwards.
  std::string finish();

 private:
  struct Context;
  HashKind kind_;
  std::unique_ptr<Context> context_;
};

// The digest of a whole file, read through one 256 KiB buffer.
IoResult<std::string> hash_file(const std::filesystem::path& path, HashKind kind);

}  // namespace quillmor::install::files
