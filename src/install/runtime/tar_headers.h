#pragma once
// The raw headers of one tar member, read from the bytes of the tar stream. The archive library
// reads the members and their contents; these are read beside it because it turns some member
// kinds the launcher refuses (contiguous files, unknown types) into regular files and steps over
// others without a word (a header with a bad checksum, a volume label, an ACL record).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::install::runtime {

// A stretch of the tar stream: the bytes from `base` on, as far as they have been read.
class StreamWindow {
 public:
  // Appends the bytes of a piece that starts at `offset` in the stream; what lies before the
  // start of the window is not kept.
  void append(std::uint64_t offset, std::string_view piece);
  // Forgets everything before `offset`.
  void advance_to(std::uint64_t offset);
  // `n` bytes at `offset`, when the window holds all of them.
  std::optional<std::string_view> at(std::uint64_t offset, std::uint64_t n) const;

 private:
  std::uint64_t base_ = 0;
  std::string bytes_;
};

struct TarMember {
  // A record that only describes the member after it (GNU long name or long link, pax extended
  // or global header), with its own name.
  struct Extension {
    char type;
    std::string name;
  };

  std::vector<Extension> extensions;
  char type = '0';
  // With a GNU long name or a pax path applied.
  std::string name;
  // With a pax size applied.
  std::uint64_t size = 0;
  // The member is a sparse file described in pax records.
  bool pax_sparse = false;
  // Where the next member's first header starts.
  std::uint64_t end = 0;
};

// The member whose first header starts at `offset`; none when its headers are not all in the
// window or cannot be read.
std::optional<TarMember> read_member(const StreamWindow& window, std::uint64_t offset);

}  // namespace quillmor::install::runtime
