#include "install/download.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "async/caught.h"
#include "async/runtime.h"
#include "base/error/codes.h"
#include "base/log/log.h"
#include "install/files/file_task.h"
#include "install/files/game_dir.h"
#include "platform/file.h"
#include "platform/file_status.h"
#include "platform/random.h"
#include "platform/remove_tree.h"

namespace quillmor::install {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::uint32_t kMaxAttempts = 3;
constexpr std::size_t kResumePiece = 65'536;

// A receiver of its own for each wait: the shared receivers are only read.
async::Task<void> until_set(async::WatchFlag::Receiver flag) {
  co_await flag.wait_for_quietly([](bool value) { return value; });
}

async::Task<void> until_clear(async::WatchFlag::Receiver flag) {
  co_await flag.wait_for_quietly([](bool value) { return !value; });
}

// The part file being written. Pieces go straight to the operating system, so there is no
// buffer of ours to flush; closing reports what the system may still report late.
class PartWriter {
 public:
  static platform::IoResult<PartWriter> open(const platform::Folder& temp, const std::string& part, bool append) {
    using platform::File;
    auto file = temp.open_for_writing(part, {.existing = append ? File::Existing::Append : File::Existing::Truncate});
    if (!file) return std::move(file).error();
    return PartWriter(std::move(file).value(), temp.where(part));
  }

  platform::IoResult<void> write_all(std::string_view bytes) {
    if (auto error = file_.write_all(bytes)) return platform::IoError::at(where_, error);
    return {};
  }

  platform::IoResult<void> close() {
    if (auto error = file_.close()) return platform::IoError::at(where_, error);
    return {};
  }

 private:
  PartWriter(platform::File file, std::string where) : file_(std::move(file)), where_(std::move(where)) {}
  platform::File file_;
  std::string where_;
};

// Deletion of a part file; nothing about it may fail the download.
async::Task<void> delete_quietly(std::shared_ptr<const platform::Folder> temp, std::string part) {
  try {
    auto remove = [temp = std::move(temp), part = std::move(part)] { (void)temp->remove_file(part); };
    co_await async::blocking(std::move(remove));
  } catch (...) {
    // Ignored: the preparation wipes the temporary directory anyway.
  }
}

// Takes the part file's bytes off the progress and deletes it.
async::Task<void> discard(Transfer& transfer, const std::string& part, std::uint64_t length) {
  transfer.reporter.add_bytes(-static_cast<std::int64_t>(length));
  co_await delete_quietly(transfer.temp, part);
}

Result<void, Failure> fatal_storage(const platform::IoError& error) {
  return Failure::fatal(platform::storage_error(error));
}

bool visible_or_tab(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// How streaming the body ended. A flag seen at the top of a pass, or one that won the race
// against the streaming, is acted on by the attempt, outside the race.
enum class BodyEnd { Flag, Complete, ReadFailed, TooLong, WriteFailed };
struct BodyOutcome {
  BodyEnd end = BodyEnd::Flag;
  std::optional<platform::IoError> error;  // for WriteFailed
};

// Streams pieces into the part file, hashing and charging each. Each pass checks cancel and pause
// before it waits for data; while it waits, the attempt races it against both flags.
async::Task<BodyOutcome> stream_body(Transfer& transfer, std::uint64_t size, http::Body& body, PartWriter& file,
                                     files::Hasher& hasher, std::uint64_t& position) {
  // One buffer for the whole body: the client keeps its memory for the pieces to come.
  std::string piece;
  for (;;) {
    if (transfer.cancel.get() || transfer.pause.get()) co_return BodyOutcome{BodyEnd::Flag, std::nullopt};
    auto received = co_await body.next_into(piece);
    if (!received.ok()) co_return BodyOutcome{BodyEnd::ReadFailed, std::nullopt};
    if (!*received) co_return BodyOutcome{BodyEnd::Complete, std::nullopt};

    const std::uint64_t n = piece.size();
    // position never exceeds size, so this cannot wrap.
    if (n > size - position) co_return BodyOutcome{BodyEnd::TooLong, std::nullopt};
    hasher.update(piece);
    if (auto written = file.write_all(piece); !written.ok())
      co_return BodyOutcome{BodyEnd::WriteFailed, written.error()};
    position += n;
    transfer.reporter.add_bytes(static_cast<std::int64_t>(n));

    if (auto wait = transfer.limiter.delay(n)) {
      // A cancel or pause during the wait ends it through the race around this loop.
      co_await (async::sleep(*wait) || transfer.limiter.changed().notified());
    }
  }
}

// The body into the part file from `position` on; cancel is looked at before pause.
async::Task<Result<void, Failure>> receive_body(Transfer& transfer, const std::string& part, const ExpectedHash& hash,
                                                std::uint64_t size, http::Body& body, PartWriter& file,
                                                files::Hasher& hasher, std::uint64_t position) {
  for (;;) {
    // The flags may never be raised, so a body read that throws must end the race as a value.
    auto streaming = async::caught(stream_body(transfer, size, body, file, hasher, position));
    auto raced = co_await (std::move(streaming) || until_set(transfer.cancel) || until_set(transfer.pause));
    BodyOutcome outcome = raced.index() == 0 ? std::move(std::get<0>(raced)).value() : BodyOutcome{};
    switch (outcome.end) {
      case BodyEnd::Flag:
        if (transfer.cancel.get()) {
          (void)file.close();
          co_await discard(transfer, part, position);
          co_return Failure::fatal(cancelled());
        }
        if (transfer.pause.get()) {
          if (auto closed = file.close(); !closed.ok()) co_return fatal_storage(closed.error());
          co_return Failure::paused();
        }
        continue;  // the flag went down again before it was looked at
      case BodyEnd::ReadFailed:
        // Connection lost or read time-out: keep what arrived for the next attempt's resume.
        if (auto closed = file.close(); !closed.ok()) co_return fatal_storage(closed.error());
        co_return Failure::retry(Error::network());
      case BodyEnd::TooLong:
        (void)file.close();
        co_await discard(transfer, part, position);
        co_return Failure::retry(corrupted());
      case BodyEnd::WriteFailed: co_return fatal_storage(*outcome.error);
      case BodyEnd::Complete:
        if (auto closed = file.close(); !closed.ok()) co_return fatal_storage(closed.error());
        if (position == size && hasher.finish() == hash.hex) co_return Result<void, Failure>();
        co_await discard(transfer, part, position);
        co_return Failure::retry(corrupted());
    }
  }
}

async::Task<Result<void, Failure>> fetch_from(Transfer& transfer, const url::Url& url, const std::string& part,
                                              const ExpectedHash& hash, std::uint64_t size, ResumePoint resumed);

}  // namespace

Error cancelled() { return Error(error::codes::kInstallCancelled); }
Error corrupted() { return Error(error::codes::kDownloadCorrupted); }

std::optional<std::string> part_file_name() {
  auto token = platform::random_token();
  if (!token) return std::nullopt;
  return *token + ".part";
}

bool range_matches(const http::Headers& headers, std::uint64_t begin, std::uint64_t size) {
  const std::pair<std::string, std::string>* found = nullptr;
  for (const auto& header : headers) {
    if (same_name(header.first, "Content-Range")) {
      found = &header;
      break;
    }
  }
  if (found == nullptr) return false;
  const std::string& value = found->second;
  if (!visible_or_tab(value)) return false;
  if (begin >= size) return false;  // no byte range of such a file starts there
  return value == log::concat("bytes ", begin, "-", size - 1, "/", size);
}

platform::IoResult<ResumePoint> resume_point(const platform::Folder& temp, const std::string& part,
                                             files::HashKind kind) {
  ResumePoint point{files::Hasher(kind), 0};
  auto file = temp.open_for_reading(part);
  if (!file) {
    if (file.error().is_not_found()) return point;
    return std::move(file).error();
  }
  std::vector<char> buffer(kResumePiece);
  for (;;) {
    auto n = file->read_some(buffer);
    if (!n) return platform::IoError::at(temp.where(part), n.error());
    if (*n == 0) break;
    point.hasher.update(std::string_view(buffer.data(), *n));
    point.begin += static_cast<std::uint64_t>(*n);
  }
  return point;
}

platform::IoResult<files::GameFolders::Shared> place(files::GameFolders& folders, const platform::Folder& temp,
                                                     const std::string& part, std::string_view destination) {
  const auto [parent, name] = files::split_parent(destination);
  auto folder = folders.real(parent);
  if (!folder) return std::move(folder).error();
  auto status = (*folder)->status(name);
  if (status && *status && (*status)->kind != platform::FileKind::Regular) {
    // A rename would refuse a folder and would replace a link without following it; a folder
    // goes with its contents, and the folders below it are gone with it.
    if (auto removed = platform::remove_tree(**folder, name); !removed.ok()) return std::move(removed).error();
    if ((*status)->kind == platform::FileKind::Directory) folders.forget(destination);
  }
  if (auto renamed = temp.rename(part, **folder, name); !renamed) return std::move(renamed).error();
  return std::move(folder).value();
}

async::Task<bool> unpaused(Transfer& transfer) {
  if (!transfer.pause.get()) co_return !transfer.cancel.get();
  auto first = co_await (until_clear(transfer.pause) || until_set(transfer.cancel));
  if (first.index() == 1) co_return false;
  co_return !transfer.cancel.get();
}

async::Task<Result<void, Failure>> fetch_verified(Transfer& transfer, const url::Url& url, const std::string& part,
                                                  const ExpectedHash& hash, std::uint64_t size) {
  auto measure = [temp = transfer.temp, part, kind = hash.kind] { return resume_point(*temp, part, kind); };
  auto resumed = co_await files::file_task(std::move(measure));
  if (!resumed.ok()) co_return Failure::fatal(std::move(resumed).error());
  co_return co_await fetch_from(transfer, url, part, hash, size, std::move(resumed).value());
}

namespace {

async::Task<Result<void, Failure>> fetch_from(Transfer& transfer, const url::Url& url, const std::string& part,
                                              const ExpectedHash& hash, std::uint64_t size, ResumePoint resumed) {
  files::Hasher hasher = std::move(resumed.hasher);
  std::uint64_t begin = resumed.begin;
  if (begin >= size) {
    co_await discard(transfer, part, begin);
    hasher = files::Hasher(hash.kind);
    begin = 0;
  }

  http::Request request;
  request.url = url.href();
  if (begin > 0) request.headers.emplace_back("Range", log::concat("bytes=", begin, "-"));

  auto sending = async::caught(transfer.client->send(std::move(request)));
  auto head = co_await (std::move(sending) || until_set(transfer.cancel) || until_set(transfer.pause));
  if (head.index() == 1) co_return Failure::fatal(cancelled());
  if (head.index() == 2) co_return Failure::paused();
  auto sent = std::move(std::get<0>(head)).value();
  if (!sent.ok()) co_return Failure::retry(Error::network());
  http::Response response = std::move(sent).value();

  const unsigned status = response.head.status;
  if (status == 200) {
    if (begin > 0) {
      // The server ignored the range: start over from byte 0 in this same attempt.
      co_await discard(transfer, part, begin);
      hasher = files::Hasher(hash.kind);
      begin = 0;
    }
  } else if (status == 206) {
    if (begin == 0 || !range_matches(response.head.headers, begin, size)) {
      log::line(log::concat("GET ", url.href(), ": unexpected Content-Range"));
      co_await discard(transfer, part, begin);
      co_return Failure::retry(Error::network());
    }
  } else {
    log::line(log::concat("GET ", url.href(), ": ", http::status_line(status)));
    co_return Failure::retry(Error::network());
  }

  if (auto length = response.head.content_length(); length && *length != size - begin) {
    co_return Failure::retry(corrupted());
  }

  auto file = PartWriter::open(*transfer.temp, part, status == 206);
  if (!file.ok()) co_return fatal_storage(file.error());
  co_return co_await receive_body(transfer, part, hash, size, response.body, *file, hasher, begin);
}

// The attempt loop over a new part file. One named a moment ago from 32 random bytes cannot be
// there yet, so the first attempt starts from byte 0 without looking.
async::Task<Result<void>> attempts(Transfer& transfer, const url::Url& url, const std::string& part,
                                   const ExpectedHash& hash, std::uint64_t size) {
  bool new_part = true;
  std::uint32_t attempt = 0;
  for (;;) {
    if (!co_await unpaused(transfer)) co_return cancelled();
    Result<void, Failure> outcome = Failure::paused();
    if (new_part) {
      ResumePoint start{files::Hasher(hash.kind), 0};
      outcome = co_await fetch_from(transfer, url, part, hash, size, std::move(start));
      new_part = false;
    } else {
      outcome = co_await fetch_verified(transfer, url, part, hash, size);
    }
    if (outcome.ok()) co_return Result<void>();
    const Failure& failure = outcome.error();
    switch (failure.kind()) {
      case Failure::Kind::Paused: continue;
      case Failure::Kind::Fatal: co_return *failure.error();
      case Failure::Kind::Retry: break;
    }
    ++attempt;
    log::line(log::concat("GET ", url.href(), ": ", failure.error()->code(), " (attempt ", attempt, ")"));
    if (attempt == kMaxAttempts) co_return *failure.error();
    // One wait after the first failure (1 s in the launcher), twice that after the second; a
    // pause does not shorten it.
    auto waited = co_await (async::sleep(transfer.retry_wait * attempt) || until_set(transfer.cancel));
    if (waited.index() == 1) co_return cancelled();
  }
}

// A new part file through the attempt loop, then `settle` (the placement and whatever must
// follow it) right here, as the part file's writes are made. Settling is a few calls on the
// file system's metadata, which cost less than the two hand-offs to the pool and back: a batch
// of thousands of small files waited on those more than on the files' own bytes.
template <class Settle>
auto fetch_then(Transfer& transfer, const url::Url& url, const ExpectedHash& hash, std::uint64_t size, Settle settle)
    -> async::Task<Result<typename std::invoke_result_t<Settle&, const std::string&>::value_type>> {
  auto name = part_file_name();
  if (!name) co_return Error::unexpected();
  const std::string part = std::move(*name);

  auto outcome = co_await attempts(transfer, url, part, hash, size);
  if (!outcome.ok()) {
    co_await delete_quietly(transfer.temp, part);
    co_return std::move(outcome).error();
  }
  // A failed placement leaves the part file for the preparation's wipe.
  try {
    co_return platform::with_storage_error(settle(part));
  } catch (...) {
    co_return Error::unexpected();
  }
}

}  // namespace

async::Task<Result<void>> download(Transfer& transfer, url::Url url, std::string destination, ExpectedHash hash,
                                   std::uint64_t size) {
  auto move_into_place = [&transfer,
                          destination = std::move(destination)](const std::string& part) -> platform::IoResult<void> {
    auto placed = place(*transfer.folders, *transfer.temp, part, destination);
    if (!placed) return std::move(placed).error();
    return {};
  };
  co_return co_await fetch_then(transfer, url, hash, size, std::move(move_into_place));
}

async::Task<Result<files::FileStat>> download_and_look(Transfer& transfer, url::Url url, std::string destination,
                                                       ExpectedHash hash, std::uint64_t size) {
  auto place_and_look = [&transfer, destination = std::move(destination)](
                            const std::string& part) -> platform::IoResult<files::FileStat> {
    auto placed = place(*transfer.folders, *transfer.temp, part, destination);
    if (!placed) return std::move(placed).error();
    auto found = files::stat(**placed, files::split_parent(destination).second);
    if (!found) return std::move(found).error();
    if (!*found) return platform::IoError::not_found("file vanished after write").at(destination);
    return **found;
  };
  co_return co_await fetch_then(transfer, url, hash, size, std::move(place_and_look));
}

}  // namespace quillmor::install
