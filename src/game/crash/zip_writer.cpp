#include "game/crash/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <utility>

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
  return std::move(impl_->bytes);
}

}  // namespace quillmor::game::crash
