#pragma once
// Verified downloads of single files. Each file streams into a randomly named part file in the
// preparation's temporary directory, is hashed as it arrives, and is moved onto its destination
// only once its size and hash are right. Up to three attempts, resuming with a range request
// from the bytes already on disk; pause and cancel act at once, and every piece is charged to
// the speed limiter.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "async/asio.h"
#include "base/error/error.h"
#include "base/error/result.h"
#include "base/url/url.h"
#include "http/client.h"
#include "install/files/game_dir.h"
#include "install/files/game_folders.h"
#include "install/files/hasher.h"
#include "install/transfer.h"
#include "platform/storage_error.h"

namespace quillmor::install {

// What a download must hash to.
struct ExpectedHash {
  files::HashKind kind;
  std::string hex;  // lowercase
};

// How one attempt ended when it did not deliver a verified part file.
class Failure {
 public:
  enum class Kind {
    Retry,   // counts as a failed attempt
    Paused,  // the pause flag was raised; the part file stays for the next attempt
    Fatal,   // the download ends with this error
  };

  static Failure retry(Error error) { return Failure(Kind::Retry, std::move(error)); }
  static Failure paused() { return Failure(Kind::Paused, std::nullopt); }
  static Failure fatal(Error error) { return Failure(Kind::Fatal, std::move(error)); }

  Kind kind() const noexcept { return kind_; }
  // None for Paused.
  const std::optional<Error>& error() const noexcept { return error_; }

 private:
  Failure(Kind kind, std::optional<Error> error) : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::optional<Error> error_;
};

Error cancelled();  // "install_cancelled"
Error corrupted();  // "download_corrupted"

// One URL to one verified file at `destination`, relative to the game directory; its folders
// need not exist.
async::Task<Result<void>> download(Transfer& transfer, url::Url url, std::string destination, ExpectedHash hash,
                                   std::uint64_t size);

// Like download, and then looks at the placed file right after placing it: its size and
// modification time. No regular file there is the not-found error "file vanished after write".
async::Task<Result<files::FileStat>> download_and_look(Transfer& transfer, url::Url url, std::string destination,
                                                       ExpectedHash hash, std::uint64_t size);

// Waits until the pause flag is down or the cancel flag up; false when cancelled.
async::Task<bool> unpaused(Transfer& transfer);

// One attempt: resume or fresh start, request, streaming, verification.
async::Task<Result<void, Failure>> fetch_verified(Transfer& transfer, const url::Url& url, const std::string& part,
                                                  const ExpectedHash& hash, std::uint64_t size);

// What an existing part file holds: its length and the hash state after its bytes.
struct ResumePoint {
  files::Hasher hasher;
  std::uint64_t begin = 0;
};
// Blocking: re-reads the part file `part` of `temp` in 64 KiB pieces; an absent file resumes
// from 0.
platform::IoResult<ResumePoint> resume_point(const platform::Folder& temp, const std::string& part,
                                             files::HashKind kind);

// True when Content-Range says exactly "bytes {begin}-{size - 1}/{size}".
bool range_matches(const http::Headers& headers, std::uint64_t begin, std::uint64_t size);

// Blocking: moves the verified part file `part` of `temp` onto `destination` (relative to the
// game directory), making its folders real and removing a folder, link or special file that
// stands there. The folder that holds it now.
platform::IoResult<files::GameFolders::Shared> place(files::GameFolders& folders, const platform::Folder& temp,
                                                     const std::string& part, std::string_view destination);

// "{43 characters of URL-safe base64}.part" from 32 random bytes; none if the random source
// fails.
std::optional<std::string> part_file_name();

}  // namespace quillmor::install
