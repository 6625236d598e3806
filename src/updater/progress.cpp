#include "updater/progress.h"

#include <limits>

namespace quillmor::updater {
namespace {

constexpr std::uint64_t kMebibyte = 1'048'576;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

std::uint64_t step_of(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (total && *total != 0) {
    const std::uint64_t scaled = downloaded > kMaxU64 / 100 ? kMaxU64 : downloaded * 100;
    return scaled / *total;
  }
  return downloaded / kMebibyte;
}

}  // namespace

nlohmann::ordered_json UpdateProgress::to_json() const {
  nlohmann::ordered_json record;
  record["downloaded"] = downloaded;
  record["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  return record;
}

std::optional<UpdateProgress> ProgressThrottle::on_piece(std::uint64_t length, std::optional<std::uint64_t> total) {
  downloaded_ = saturating_add(downloaded_, length);
  const std::uint64_t step = step_of(downloaded_, total);
  const bool send = !last_step_ || *last_step_ != step;
  last_step_ = step;
  if (!send) return std::nullopt;
  return UpdateProgress{downloaded_, total};
}

}  // namespace quillmor::updater
