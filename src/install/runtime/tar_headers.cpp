/*
 * Reads tar headers from a sliding window over the tar stream. The stream's pieces are appended as
 * they arrive, `read_member` walks the GNU long-name and pax headers in front of a member up to
 * its ordinary header, and `advance_to` drops the bytes before a member that is done.
 * `read_member` only looks at the window: when a header or the data of a read extension is not all
 * there yet, it returns none, and the caller appends more and asks again. A member's `end` gives
 * the offset of the next member's first header.
 */
#include "install/runtime/tar_headers.h"

#include <limits>

namespace quillmor::install::runtime {

namespace {

constexpr std::uint64_t kBlock = 512;

// Rounds up to whole 512-byte blocks: 0 stays 0, 1 becomes 512, and 513 becomes 1024.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

std::string_view up_to_nul(std::string_view field) { return field.substr(0, field.find('\0')); }

// The cast keeps the high-bit tests right where `char` is signed.
unsigned char byte_of(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// Octal digits after optional leading spaces, ended by anything else; or, with the high bit of
// the first byte set, a big-endian binary number in the rest of the field.
std::optional<std::uint64_t> read_number(std::string_view field) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  // In base-256 form, bit 0x80 marks binary, bit 0x40 marks a negative number, and the low six
  // bits of the first byte are the top of the value.
  if (byte_of(field, 0) & 0x80) {
    if (byte_of(field, 0) & 0x40) return std::nullopt;  // negative
    value = byte_of(field, 0) & 0x3F;
    for (std::size_t i = 1; i < field.size(); ++i) {
      // Refused before the shift by 8 would push set bits out of 64 bits.
      if (value > (max >> 8)) return std::nullopt;
      value = (value << 8) | byte_of(field, i);
    }
    return value;
  }
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  // Parsing stops at the first byte that is not an octal digit, such as NUL or space: "0000012\0"
  // gives 10, and an all-space field gives 0.
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (max >> 3)) return std::nullopt;
    value = (value << 3) | static_cast<std::uint64_t>(field[i] - '0');
  }
  return value;
}

std::optional<std::uint64_t> read_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit fits exactly when value <= (max - digit) / 10.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The header's own name: the POSIX ustar prefix joined to the name field; GNU and old headers
// have no prefix.
std::string header_name(std::string_view header) {
  const std::string_view name = up_to_nul(header.substr(0, 100));
  const std::string_view magic = header.substr(257, 8);
  // The GNU magic "ustar  \0" and a non-ustar magic both mean the prefix field is not used.
  if (magic == std::string_view("ustar  \0", 8) || !magic.starts_with("ustar")) return std::string(name);
  const std::string_view prefix = up_to_nul(header.substr(345, 155));
  if (prefix.empty()) return std::string(name);
  // Prefix "a/b" and name "c" give "a/b/c".
  std::string joined(prefix);
  joined += '/';
  joined += name;
  return joined;
}

struct PaxRecords {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  bool sparse = false;
};

// "{length} {key}={value}\n" records; reading stops at the first malformed one.
void read_pax(std::string_view data, PaxRecords& out) {
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos) return;
    const auto length = read_decimal(data.substr(0, space));
    // The length counts the whole record, digits, space and newline included: "11 path=ab\n" is 11
    // bytes. It must exceed `space + 1`, so something follows the space.
    if (!length || *length <= space + 1 || *length > data.size()) return;
    const std::string_view record = data.substr(0, static_cast<std::size_t>(*length));
    if (record.back() != '\n') return;
    // The body drops the length, the space and the final newline: "path=ab" in the example above.
    const std::string_view body = record.substr(space + 1, record.size() - space - 2);
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = body.substr(0, equals);
    const std::string_view value = body.substr(equals + 1);
    // A later record overrides an earlier one; a size value that is not decimal is ignored and
    // leaves any earlier size in place.
    if (key == "path") out.path = std::string(value);
    if (key == "size") {
      if (auto size = read_decimal(value)) out.size = *size;
    }
    if (key.starts_with("GNU.sparse.")) out.sparse = true;
    data.remove_prefix(record.size());
  }
}

// Only these four types lead to another header; every other type, unknown ones included, ends the
// walk.
bool is_extension(char type) { return type == 'L' || type == 'K' || type == 'x' || type == 'g'; }

}  // namespace

void StreamWindow::append(std::uint64_t offset, std::string_view piece) {
  const std::uint64_t window_end = base_ + bytes_.size();
  // Appending after a gap restarts the window at `offset`.
  if (offset > window_end) {
    // Nothing that was kept lies in between (the window had moved past what was read).
    bytes_.clear();
    base_ = offset;
  } else if (offset < window_end) {
    const std::uint64_t overlap = window_end - offset;
    // A piece the window already holds is dropped; a partly held one is trimmed to its new bytes.
    if (overlap >= piece.size()) return;
    piece.remove_prefix(static_cast<std::size_t>(overlap));
  }
  bytes_.append(piece);
}

void StreamWindow::advance_to(std::uint64_t offset) {
  if (offset <= base_) return;
  const std::uint64_t drop = offset - base_;
  // `base_` moves even past everything held, so a later append beyond it restarts the window.
  if (drop >= bytes_.size()) {
    bytes_.clear();
  } else {
    bytes_.erase(0, static_cast<std::size_t>(drop));
  }
  base_ = offset;
}

std::optional<std::string_view> StreamWindow::at(std::uint64_t offset, std::uint64_t n) const {
  // The tests are ordered so that no subtraction can wrap around.
  if (offset < base_ || offset - base_ > bytes_.size() || n > bytes_.size() - (offset - base_)) return std::nullopt;
  return std::string_view(bytes_).substr(static_cast<std::size_t>(offset - base_), static_cast<std::size_t>(n));
}

std::optional<TarMember> read_member(const StreamWindow& window, std::uint64_t offset) {
  TarMember member;
  std::optional<std::string> long_name;
  PaxRecords pax;
  for (;;) {
    // Without a full 512-byte header in the window, there is nothing to read yet.
    auto header = window.at(offset, kBlock);
    if (!header) return std::nullopt;
    // The ustar layout puts the type flag at byte 156 and the 12-byte size field at byte 124.
    const char type = (*header)[156];
    const auto size = read_number(header->substr(124, 12));
    if (!size) return std::nullopt;
    const std::uint64_t data_offset = offset + kBlock;
    // Guarantees that `data_offset + padded(size)` cannot overflow, since `padded` adds at most
    // 511.
    if (*size > std::numeric_limits<std::uint64_t>::max() - kBlock - data_offset) return std::nullopt;

    if (!is_extension(type)) {
      member.type = type;
      // A pax path wins over a GNU long name, which wins over the header's own name.
      member.name = pax.path ? *pax.path : long_name ? *long_name : header_name(*header);
      member.size = pax.size ? *pax.size : *size;
      member.pax_sparse = pax.sparse;
      // Checked again because a pax size can replace the header's size.
      if (member.size > std::numeric_limits<std::uint64_t>::max() - kBlock - data_offset) return std::nullopt;
      member.end = data_offset + padded(member.size);
      return member;
    }

    // Every extension is recorded with its own header name, including 'K' and 'g', whose data is
    // stepped over unread.
    member.extensions.push_back({type, header_name(*header)});
    if (type == 'L' || type == 'x') {
      auto data = window.at(data_offset, *size);
      if (!data) return std::nullopt;
      if (type == 'L') {
        std::string_view name = *data;
        // The GNU long name is stored with a closing NUL, and only that one NUL is dropped.
        if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
        long_name = std::string(name);
      } else {
        read_pax(*data, pax);
      }
    }
    // The next header starts after this extension's padded data.
    offset = data_offset + padded(*size);
  }
}

}  // namespace quillmor::install::runtime
