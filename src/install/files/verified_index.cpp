#include "install/files/verified_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "install/files/storage_error.h"
#include "json/strict.h"

namespace quillmor::install::files {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[65'536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Written beside the target, synced, then renamed over it: a crash leaves the old index or the
// new one, never half of one.
IoResult<void> write_index_file(const fs::path& path, std::string_view bytes) {
  std::error_code code;
  fs::create_directories(path.parent_path(), code);
  if (code) return IoError::from(code);
  fs::path temporary = path;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return IoError::from_errno(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return IoError::from_errno(error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return IoError::from_errno(error);
  }
  if (::close(fd) != 0) return IoError::from_errno(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return IoError::from_errno(errno);
  return {};
}

std::optional<IndexEntry> read_entry(const json::Value& value) {
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::nullopt;
  auto size = reader->u64("size");
  auto mtime = reader->u64("mtime");
  auto hash = reader->string("hash");
  if (!size || !mtime || !hash) return std::nullopt;
  return IndexEntry{*size, *mtime, std::move(hash).value()};
}

}  // namespace

fs::path VerifiedIndex::file_path(const fs::path& game_dir) { return game_dir / ".quillmor" / "index.json"; }

std::optional<VerifiedIndex> VerifiedIndex::parse(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::nullopt;
  auto root = json::ObjectReader::of(*document);
  if (!root) return std::nullopt;
  auto release_id = root->string("releaseId");
  auto files = root->member("files");
  if (!release_id || !files || !(*files)->is_object()) return std::nullopt;

  VerifiedIndex index;
  index.release_id = std::move(release_id).value();
  for (const auto& [path, value] : (*files)->items()) {
    auto entry = read_entry(value);
    if (!entry) return std::nullopt;
    index.files.emplace(path, std::move(*entry));
  }
  return index;
}

std::string VerifiedIndex::serialise() const {
  nlohmann::ordered_json files_json = nlohmann::ordered_json::object();
  for (const auto& [path, entry] : files) {
    nlohmann::ordered_json item;
    item["size"] = entry.size;
    item["mtime"] = entry.mtime;
    item["hash"] = entry.hash;
    files_json[path] = std::move(item);
  }
  nlohmann::ordered_json out;
  out["releaseId"] = release_id;
  out["files"] = std::move(files_json);
  return out.dump();
}

VerifiedIndex VerifiedIndex::load(const fs::path& game_dir) {
  auto text = read_whole_file(file_path(game_dir));
  if (!text) return {};
  auto index = parse(*text);
  if (!index) return {};
  return std::move(*index);
}

Result<void> VerifiedIndex::save(const VerifiedIndex& index, const fs::path& game_dir) {
  std::string bytes;
  try {
    bytes = index.serialise();
  } catch (const nlohmann::json::exception&) {
    return Error::unexpected();
  }
  auto written = write_index_file(file_path(game_dir), bytes);
  if (!written) return storage_error(written.error());
  return {};
}

}  // namespace quillmor::install::files
