#pragma once
// A zip archive built in memory, on libarchive. Every entry is deflated at level 6 and dated
// 1980-01-01 00:00:00, the earliest time the format holds, so the same entries give the same
// bytes in every time zone. Entry names are UTF-8, and those that are not ASCII carry the
// format's UTF-8 mark.

#include <memory>
#include <string>
#include <string_view>

#include "base/error/result.h"

namespace quillmor::game::crash {

struct ZipError {
  std::string message;
};

class ZipWriter {
 public:
  // Fails when libarchive cannot be set up for a zip in memory.
  static Result<ZipWriter, ZipError> create();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  Result<void, ZipError> add(std::string_view name, std::string_view bytes);
  // The central directory and end record; the archive's bytes. No entry may follow.
  Result<std::string, ZipError> finish();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmor::game::crash
