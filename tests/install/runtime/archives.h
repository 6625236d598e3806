#pragma once
// Runtime archives for tests, built byte by byte where an archive must be hostile in a way no
// archive writer would produce (a contiguous or unknown member type, a bad header checksum), and
// with the archive library's writers otherwise.

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::testing {

// One tar member as its header says it.
struct TarMember {
  TarMember(std::string name_, char type_) : name(std::move(name_)), type(type_) {}
  TarMember& with_data(std::string bytes) {
    data = std::move(bytes);
    return *this;
  }
  TarMember& with_mode(unsigned bits) {
    mode = bits;
    return *this;
  }
  TarMember& with_link(std::string target) {
    linkname = std::move(target);
    return *this;
  }
  TarMember& with_prefix(std::string text) {
    prefix = std::move(text);
    return *this;
  }
  TarMember& with_gnu_magic() {
    gnu_magic = true;
    return *this;
  }
  TarMember& with_bad_checksum() {
    bad_checksum = true;
    return *this;
  }

  std::string name;
  char type;
  std::string data;
  unsigned mode = 0644;
  std::string linkname;
  std::string prefix;      // the POSIX ustar prefix field
  bool gnu_magic = false;  // "ustar  \0" instead of "ustar\0" "00"
  bool bad_checksum = false;
};

class TarBuilder {
 public:
  TarBuilder& file(std::string name, std::string data, unsigned mode = 0644) {
    return member(TarMember(std::move(name), '0').with_data(std::move(data)).with_mode(mode));
  }
  TarBuilder& directory(std::string name) { return member(TarMember(std::move(name), '5').with_mode(0755)); }
  TarBuilder& symlink(std::string name, std::string target) {
    return member(TarMember(std::move(name), '2').with_link(std::move(target)));
  }
  TarBuilder& hardlink(std::string name, std::string target) {
    return member(TarMember(std::move(name), '1').with_link(std::move(target)));
  }
  // A GNU long-name record for the member that follows.
  TarBuilder& long_name(std::string name) {
    name.push_back('\0');
    return member(TarMember("././@LongLink", 'L').with_data(std::move(name)).with_gnu_magic());
  }
  // A pax extended header with these records ("key", "value") for the member that follows.
  TarBuilder& pax(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string body;
    for (const auto& [key, value] : records) body += pax_record(key, value);
    return member(TarMember("PaxHeaders/x", 'x').with_data(std::move(body)));
  }
  TarBuilder& member(const TarMember& m) {
    out_ += header(m);
    out_ += m.data;
    out_.append((512 - m.data.size() % 512) % 512, '\0');
    return *this;
  }
  // The archive with its end marker of two zero blocks.
  std::string bytes() const { return out_ + std::string(1024, '\0'); }

 private:
  static std::string pax_record(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
  }

  static void put(std::string& h, std::size_t at, std::size_t width, std::string_view text) {
    if (text.size() > width) throw std::invalid_argument("tar field too long");
    std::memcpy(h.data() + at, text.data(), text.size());
  }
  static void put_octal(std::string& h, std::size_t at, std::size_t width, std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    put(h, at, width, text);
  }

  static std::string header(const TarMember& m) {
    std::string h(512, '\0');
    put(h, 0, 100, m.name);
    put_octal(h, 100, 8, m.mode);
    put_octal(h, 108, 8, 0);
    put_octal(h, 116, 8, 0);
    put_octal(h, 124, 12, m.data.size());
    put_octal(h, 136, 12, 1700000000);
    h[156] = m.type;
    put(h, 157, 100, m.linkname);
    if (m.gnu_magic) {
      put(h, 257, 8, std::string_view("ustar  \0", 8));
    } else {
      put(h, 257, 6, std::string_view("ustar\0", 6));
      put(h, 263, 2, "00");
      put(h, 345, 155, m.prefix);
    }
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    if (m.bad_checksum) sum += 1;
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(h.data() + 148, text, 7);
    h[155] = ' ';
    return h;
  }

  std::string out_;
};

namespace detail {
inline la_ssize_t append_to_string(struct archive*, void* out, const void* buffer, std::size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), size);
  return static_cast<la_ssize_t>(size);
}
inline void check(int r, struct archive* a) {
  if (r < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "archive writer");
}
}  // namespace detail

// The bytes compressed as one gzip member.
inline std::string gzip(std::string_view bytes) {
  std::string out;
  struct archive* a = archive_write_new();
  detail::check(archive_write_add_filter_gzip(a), a);
  detail::check(archive_write_set_format_raw(a), a);
  archive_write_set_bytes_in_last_block(a, 1);
  detail::check(archive_write_open(a, &out, nullptr, &detail::append_to_string, nullptr), a);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  detail::check(archive_write_header(a, e), a);
  if (!bytes.empty()) archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  detail::check(archive_write_close(a), a);
  archive_write_free(a);
  return out;
}

struct ZipMember {
  ZipMember(std::string name_, std::string data_ = "", unsigned mode_ = 0100644, std::string symlink_ = "")
      : name(std::move(name_)), data(std::move(data_)), mode(mode_), symlink(std::move(symlink_)) {}
  std::string name;
  std::string data;
  unsigned mode;  // with the file type bits
  std::string symlink;
};

// A zip archive of these members, stored without compression so that tests can find and change
// an entry's bytes.
inline std::string zip(const std::vector<ZipMember>& members) {
  std::string out;
  struct archive* a = archive_write_new();
  detail::check(archive_write_set_format_zip(a), a);
  detail::check(archive_write_set_format_option(a, "zip", "compression", "store"), a);
  archive_write_set_bytes_in_last_block(a, 1);
  detail::check(archive_write_open(a, &out, nullptr, &detail::append_to_string, nullptr), a);
  for (const auto& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_mode(e, m.mode);
    if (!m.symlink.empty()) archive_entry_set_symlink(e, m.symlink.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    detail::check(archive_write_header(a, e), a);
    if (!m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  detail::check(archive_write_close(a), a);
  archive_write_free(a);
  return out;
}

// Changes the Unix mode that the central directory records for the entry `name`, for modes the
// writer refuses to produce (devices, FIFOs).
inline std::string with_unix_mode(std::string zip, std::string_view name, unsigned mode) {
  const std::string_view signature("PK\x01\x02", 4);
  for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
    const auto u16 = [&](std::size_t k) {
      return static_cast<std::size_t>(static_cast<unsigned char>(zip[k])) |
             (static_cast<std::size_t>(static_cast<unsigned char>(zip[k + 1])) << 8);
    };
    if (std::string_view(zip).substr(at + 46, u16(at + 28)) != name) continue;
    const std::uint32_t attributes = static_cast<std::uint32_t>(mode) << 16;
    for (int i = 0; i < 4; ++i) zip[at + 38 + i] = static_cast<char>((attributes >> (8 * i)) & 0xFF);
    return zip;
  }
  throw std::invalid_argument("no such zip entry");
}

}  // namespace quillmor::testing
