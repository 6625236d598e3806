#pragma once
// Streaming SHA-256 and SHA-1: files and downloads are hashed piece by piece as they are read or
// received, never held whole.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/storage_error.h"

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
  // used up afterwards, until `restart`.
  std::string finish();
  // Starts an empty digest of the same kind, reusing the context and the algorithm it looked up.
  void restart();

 private:
  struct Context;
  HashKind kind_;
  std::unique_ptr<Context> context_;
};

// Hashes whole files one after the other on one thread through one 256 KiB buffer and one
// digest of each kind, kept from file to file: a check of thousands of small files allocates
// nothing and looks up no algorithm per file.
class FileHasher {
 public:
  FileHasher();
  FileHasher(FileHasher&&) noexcept = default;
  FileHasher& operator=(FileHasher&&) noexcept = default;

  // The digest of the whole file at `path`.
  platform::IoResult<std::string> hash(const std::filesystem::path& path, HashKind kind);
  // The digest of the whole file `name` in `folder`, never read through a link at the name.
  platform::IoResult<std::string> hash(const platform::Folder& folder, std::string_view name, HashKind kind);

 private:
  Hasher& started(HashKind kind);
  // Reads the open file to its end; a read error names `where`.
  platform::IoResult<std::string> hash_open(platform::File& file, HashKind kind, std::string_view where);
  std::unique_ptr<char[]> buffer_;
  std::optional<Hasher> sha256_;
  std::optional<Hasher> sha1_;
};

}  // namespace quillmor::install::files
