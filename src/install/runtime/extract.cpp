#include "install/runtime/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <system_error>

#include "base/log/log.h"
#include "base/text/utf8.h"
#include "install/runtime/tar_headers.h"
#include "platform/file.h"
#include "platform/remove_tree.h"

namespace quillmor::install::runtime {

namespace {

constexpr std::size_t kReadBlock = 65'536;

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

std::string reader_message(struct archive* a) {
  const char* message = archive_error_string(a);
  return message ? message : "unreadable archive";
}

ExtractError reader_io_error(struct archive* a) {
  return ExtractError::io(platform::IoError::other(reader_message(a)));
}

// An entry's contents as the archive library decompresses them.
class ArchiveData final : public EntryData {
 public:
  explicit ArchiveData(struct archive* a) : archive_(a) {}
  ExtractResult<std::size_t> read(std::span<char> buffer) override {
    const la_ssize_t n = archive_read_data(archive_, buffer.data(), buffer.size());
    if (n < 0) return reader_io_error(archive_);
    return static_cast<std::size_t>(n);
  }

 private:
  struct archive* archive_;
};

// ---- tar.gz ----

// The decompressed bytes of a gzip file, through the archive library's gzip filter alone.
class Gunzip {
 public:
  ExtractResult<void> open(int fd) {
    archive_.reset(archive_read_new());
    if (!archive_) return ExtractError::io(platform::IoError::from_errno(ENOMEM));
    archive_read_support_filter_gzip(archive_.get());
    archive_read_support_format_raw(archive_.get());
    if (archive_read_open_fd(archive_.get(), fd, kReadBlock) != ARCHIVE_OK) return reader_io_error(archive_.get());
    struct archive_entry* entry = nullptr;
    if (archive_read_next_header(archive_.get(), &entry) != ARCHIVE_OK) return reader_io_error(archive_.get());
    // Without a gzip signature the raw reader would hand over the file as it is.
    if (archive_filter_count(archive_.get()) != 2 || archive_filter_code(archive_.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return ExtractError::io(platform::IoError::other("not gzip data"));
    }
    return {};
  }

  // The next piece: its offset in the decompressed stream and its bytes, empty at the end. The
  // bytes stay valid until the next call.
  struct Piece {
    std::uint64_t offset = 0;
    std::string_view bytes;
  };
  ExtractResult<Piece> next() {
    const void* buffer = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(archive_.get(), &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return Piece{position_, {}};
    if (r != ARCHIVE_OK) return reader_io_error(archive_.get());
    if (offset < 0 || static_cast<std::uint64_t>(offset) != position_) {
      return ExtractError::io(platform::IoError::other("gzip stream out of order"));
    }
    Piece piece{position_, std::string_view(static_cast<const char*>(buffer), size)};
    position_ += size;
    return piece;
  }

 private:
  ArchivePtr archive_;
  std::uint64_t position_ = 0;
};

// Reads the tar stream with the archive library while keeping the raw headers in view, so that
// every member is classified by its own type flag and none is skipped unseen.
class TarReader {
 public:
  TarReader(Gunzip& source, Extractor& extractor) : source_(source), extractor_(extractor) {}

  ExtractResult<void> run() {
    archive_.reset(archive_read_new());
    if (!archive_) return ExtractError::io(platform::IoError::from_errno(ENOMEM));
    archive_read_support_format_tar(archive_.get());
    if (archive_read_open(archive_.get(), this, nullptr, &TarReader::read_callback, nullptr) != ARCHIVE_OK) {
      return failure_or(reader_io_error(archive_.get()));
    }
    for (;;) {
      struct archive_entry* entry = nullptr;
      const int r = archive_read_next_header(archive_.get(), &entry);
      // A damaged header is answered with a retry that skips it; every answer but success, a
      // warning (a name the library could not convert: the raw header is read below) and the
      // end is a read error.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN && r != ARCHIVE_EOF) return failure_or(reader_io_error(archive_.get()));
      if (archive_read_header_position(archive_.get()) != static_cast<la_int64_t>(next_member_)) return damaged();
      if (r == ARCHIVE_EOF) return {};
      if (auto done = member(entry); !done) return done;
    }
  }

 private:
  static la_ssize_t read_callback(struct archive* a, void* self, const void** buffer) {
    auto& reader = *static_cast<TarReader*>(self);
    auto piece = reader.source_.next();
    if (!piece) {
      reader.failure_ = std::move(piece).error();
      archive_set_error(a, EIO, "gzip stream cannot be read");
      return -1;
    }
    reader.window_.append(piece->offset, piece->bytes);
    *buffer = piece->bytes.data();
    return static_cast<la_ssize_t>(piece->bytes.size());
  }

  ExtractResult<void> member(struct archive_entry* entry) {
    auto raw = read_member(window_, next_member_);
    if (!raw) return damaged();
    next_member_ = raw->end;
    window_.advance_to(next_member_);

    NoData none;
    for (const auto& extension : raw->extensions) {
      if (!text::is_utf8(extension.name)) return non_utf8();
      if (auto skipped = extractor_.entry(extension.name, EntryKind::Skip, none); !skipped) return skipped;
    }
    if (!text::is_utf8(raw->name)) return non_utf8();
    const EntryKind kind = classify(*raw, entry);
    if (kind != EntryKind::File) return extractor_.entry(raw->name, kind, none);
    ArchiveData data(archive_.get());
    return extractor_.entry(raw->name, kind, data);
  }

  // By the member's own type flag; the library must see the same kind, else the member is one
  // the library reads differently and is refused as well.
  static EntryKind classify(const TarMember& raw, struct archive_entry* entry) {
    const bool library_link = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
    if ((raw.type == '0' || raw.type == '\0') && !raw.pax_sparse && !library_link &&
        archive_entry_filetype(entry) == AE_IFREG && archive_entry_sparse_count(entry) == 0) {
      return EntryKind::File;
    }
    if (raw.type == '5' && !library_link && archive_entry_filetype(entry) == AE_IFDIR) return EntryKind::Directory;
    return EntryKind::Rejected;
  }

  ExtractError failure_or(ExtractError error) {
    if (failure_) return std::move(*failure_);
    return error;
  }
  static ExtractError damaged() { return ExtractError::io(platform::IoError::other("damaged tar archive")); }
  static ExtractError non_utf8() { return ExtractError::invalid("non-UTF-8 path in archive"); }

  Gunzip& source_;
  Extractor& extractor_;
  ArchivePtr archive_;
  StreamWindow window_;
  std::uint64_t next_member_ = 0;
  std::optional<ExtractError> failure_;
};

ExtractResult<void> extract_tar_gz(int fd, Extractor& extractor) {
  Gunzip source;
  if (auto opened = source.open(fd); !opened) return opened;
  TarReader reader(source, extractor);
  return reader.run();
}

// ---- zip ----

EntryKind classify_zip(std::string_view name, struct archive_entry* entry) {
  constexpr unsigned kSymlinkBits = 0120000;
  if ((archive_entry_mode(entry) & kSymlinkBits) == kSymlinkBits || archive_entry_symlink(entry) != nullptr) {
    return EntryKind::Rejected;
  }
  if (name.ends_with('/') || name.ends_with('\\')) return EntryKind::Directory;
  if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr) return EntryKind::File;
  return EntryKind::Rejected;
}

ExtractResult<void> extract_zip(int fd, Extractor& extractor) {
  ArchivePtr archive(archive_read_new());
  if (!archive) return ExtractError::io(platform::IoError::from_errno(ENOMEM));
  archive_read_support_format_zip_seekable(archive.get());
  if (archive_read_open_fd(archive.get(), fd, kReadBlock) != ARCHIVE_OK) {
    return invalid_archive(reader_message(archive.get()));
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(archive.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    // A warning is a name the library could not convert to this process's character set: no
    // such name is a relative path.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return invalid_archive(reader_message(archive.get()));
    // A name the library cannot convert to this process's character set comes without a name.
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return invalid_archive(reader_message(archive.get()));
    const EntryKind kind = classify_zip(name, entry);
    ArchiveData data(archive.get());
    NoData none;
    EntryData& contents = kind == EntryKind::File ? static_cast<EntryData&>(data) : none;
    if (auto done = extractor.entry(name, kind, contents); !done) return done;
  }
}

// The staging folder emptied, and a real folder: never a link, whatever stood there.
ExtractResult<platform::Folder> fresh_folder(const platform::Folder& temp, std::string_view staging) {
  if (auto removed = platform::remove_tree(temp, staging); !removed && !removed.error().is_not_found()) {
    return ExtractError::io(std::move(removed).error());
  }
  auto made = temp.make_real(staging, platform::InTheWay::Replaced);
  if (!made) return ExtractError::io(std::move(made).error());
  return std::move(made).value();
}

}  // namespace

ExtractError invalid_archive(std::string_view reader_message) {
  return ExtractError::invalid(log::concat("zip: ", reader_message));
}

ExtractResult<void> extract(const platform::Folder& temp, std::string_view archive,
                            const release::schema::Runtime& runtime, std::string_view staging,
                            const Extractor::Cancelled& cancelled, const Extractor::Progress& progress) {
  auto fresh = fresh_folder(temp, staging);
  if (!fresh) return std::move(fresh).error();
  Extractor extractor(runtime, std::move(fresh).value(), cancelled, progress);
  const bool tar_gz = runtime.format == "tar.gz";
  if (!tar_gz && runtime.format != "zip") return ExtractError::invalid(log::concat("format ", runtime.format));

  auto file = temp.open_for_reading(archive);
  if (!file) return ExtractError::io(std::move(file).error());
  auto read = tar_gz ? extract_tar_gz(file->native(), extractor) : extract_zip(file->native(), extractor);
  if (!read) return read;
  return extractor.finish();
}

}  // namespace quillmor::install::runtime
