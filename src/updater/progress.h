#pragma once
// The records of an update download on the page's channel: one for the first piece, then one
// whenever the whole percentage (or, with no known total, the whole number of MiB) changes.
// Nothing is sent at the end; the command's answer tells the page.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace quillmor::updater {

// `UpdateProgress`: {"downloaded", "total" (null when the server announced none)}.
struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

class ProgressThrottle {
 public:
  // Counts a received piece; answers the record to send, if this piece needs one.
  std::optional<UpdateProgress> on_piece(std::uint64_t length, std::optional<std::uint64_t> total);

 private:
  std::uint64_t downloaded_ = 0;
  std::optional<std::uint64_t> last_step_;
};

}  // namespace quillmor::updater
