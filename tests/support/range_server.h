#pragma once
// A small HTTPS file server on 127.0.0.1 for download tests: it serves byte ranges and can
// misbehave in the ways real servers and networks do (drop or stall mid-body, ignore the range,
// answer the wrong range, flip a byte, send too much, answer an error or a redirect, or say
// nothing at all). It trusts a fresh self-signed certificate whose file clients are given.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmor::testing {

enum class Fault {
  None,
  DropAfter,          // send `after` body bytes, then close the connection
  StallAfter,         // send `after` body bytes, then go quiet until the client hangs up
  Silent,             // read the request and never answer, until the client hangs up
  IgnoreRange,        // answer 200 with the whole body even to a range request
  WrongContentRange,  // answer a range request 206 with a Content-Range one byte short
  AlwaysPartial,      // answer 206 with a Content-Range even without a range request
  Status,             // answer `status` with an empty body
  FlipByte,           // the body with byte `after` changed
  ExtraByte,          // one byte more than the file, without Content-Length, ended by closing
  LengthMismatch,     // a Content-Length one byte more than what is sent
};

struct Route {
  Route(std::string body_, std::vector<Fault> faults_ = {}, bool repeat_last_ = false, std::size_t after_ = 0,
        unsigned status_ = 500)
      : body(std::move(body_)), faults(std::move(faults_)), repeat_last(repeat_last_), after(after_), status(status_) {}

  std::string body;
  // The faults of successive requests; once they are used up the file is served properly,
  // unless the last one repeats.
  std::vector<Fault> faults;
  bool repeat_last = false;
  std::size_t after = 0;
  unsigned status = 500;
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::optional<std::string> range;
};

class RangeServer {
 public:
  RangeServer();
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  void serve(const std::string& path, Route route);
  // "https://127.0.0.1:{port}{path}"
  std::string url(const std::string& path) const;
  const std::filesystem::path& ca_file() const { return ca_file_; }

  std::vector<SeenRequest> requests(const std::string& path) const;
  // The most requests that were being answered at the same moment.
  std::size_t peak_concurrent() const;
  // How many stalled or silent answers to `path` ended because the client hung up.
  std::size_t hung_up(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path ca_file_;
  unsigned short port_ = 0;
};

}  // namespace quillmor::testing
