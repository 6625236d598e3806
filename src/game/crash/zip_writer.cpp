#include "game/crash/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/text/ascii.h"

namespace quillmor::game::crash {
namespace {

la_ssize_t append_to_string(struct archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

std::string error_text(struct archive* archive) {
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "zip writer failed";
}

struct EntryDeleter {
  void operator()(struct archive_entry* entry) const { archive_entry_free(entry); }
};

// The zip format's little-endian fields, read and marked in place.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

std::uint32_t read_le(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void mark_utf8_flag(std::string& bytes, std::size_t flags_at) {
  bytes[flags_at + 1] = static_cast<char>(static_cast<unsigned char>(bytes[flags_at + 1]) | (kUtf8NameFlag >> 8));
}

ZipError malformed() { return ZipError{std::string("the zip writer's output has an unexpected layout")}; }

// Every name given to the writer is UTF-8, but libarchive says so (general-purpose bit 11) only
// when the process's locale is UTF-8, which the launcher cannot count on; without the mark a
// reader takes a name that is not ASCII as code page 437. So the finished archive's entries with
// such names are marked here, in the central directory and in each entry's local header alike.
Result<void, ZipError> mark_utf8_names(std::string& bytes) {
  if (bytes.size() < kEndRecordSize) return malformed();
  const std::size_t end = bytes.size() - kEndRecordSize;
  if (read_le(bytes, end, 4) != kEndRecord) return malformed();
  const std::uint32_t entries = read_le(bytes, end + 10, 2);
  std::size_t at = read_le(bytes, end + 16, 4);
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (at + kCentralHeaderSize > end || read_le(bytes, at, 4) != kCentralHeader) return malformed();
    const std::size_t name_length = read_le(bytes, at + 28, 2);
    const std::size_t record_length = kCentralHeaderSize + name_length + read_le(bytes, at + 30, 2) +
                                      read_le(bytes, at + 32, 2);
    if (at + record_length > end) return malformed();
    if (!text::is_ascii(std::string_view(bytes).substr(at + kCentralHeaderSize, name_length))) {
      const std::size_t local = read_le(bytes, at + 42, 4);
      if (local + kLocalHeaderSize > at || read_le(bytes, local, 4) != kLocalHeader) return malformed();
      mark_utf8_flag(bytes, at + 8);
      mark_utf8_flag(bytes, local + 6);
    }
    at += record_length;
  }
  return {};
}

}  // namespace

struct ZipWriter::Impl {
  struct archive* archive = nullptr;
  // Filled by libarchive's write callback; the Impl stays at one address for its whole life.
  std::string bytes;
  bool finished = false;

  ~Impl() {
    if (archive != nullptr) archive_write_free(archive);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter, ZipError> ZipWriter::create() {
  auto impl = std::make_unique<Impl>();
  impl->archive = archive_write_new();
  if (impl->archive == nullptr) return ZipError{std::string("cannot start a zip writer")};
  struct archive* a = impl->archive;
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:compression=deflate,zip:compression-level=6") != ARCHIVE_OK ||
      // No padding of the last block: the archive ends where its end record ends.
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open2(a, &impl->bytes, nullptr, &append_to_string, nullptr, nullptr) != ARCHIVE_OK) {
    return ZipError{error_text(a)};
  }
  return ZipWriter(std::move(impl));
}

Result<void, ZipError> ZipWriter::add(std::string_view name, std::string_view bytes) {
  if (impl_->finished) return ZipError{std::string("the zip archive is already finished")};
  std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
  if (!entry) return ZipError{std::string("cannot make a zip entry")};
  archive_entry_copy_pathname(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  // No modification time: libarchive then writes the format's earliest date, the same in every
  // time zone, where any time it converted would be local time.
  archive_entry_unset_mtime(entry.get());
  struct archive* a = impl_->archive;
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return ZipError{error_text(a)};
  std::size_t written = 0;
  while (written < bytes.size()) {
    const la_ssize_t n = archive_write_data(a, bytes.data() + written, bytes.size() - written);
    if (n <= 0) return ZipError{error_text(a)};
    written += static_cast<std::size_t>(n);
  }
  if (archive_write_finish_entry(a) != ARCHIVE_OK) return ZipError{error_text(a)};
  return {};
}

Result<std::string, ZipError> ZipWriter::finish() {
  if (impl_->finished) return ZipError{std::string("the zip archive is already finished")};
  impl_->finished = true;
  if (archive_write_close(impl_->archive) != ARCHIVE_OK) return ZipError{error_text(impl_->archive)};
  if (auto marked = mark_utf8_names(impl_->bytes); !marked) return std::move(marked).error();
  return std::move(impl_->bytes);
}

}  // namespace quillmor::game::crash
