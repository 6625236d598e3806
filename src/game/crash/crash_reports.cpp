#include "game/crash/crash_reports.h"

#include <utility>

namespace quillmor::game::crash {

void CrashReports::started(Run run) {
  std::lock_guard lock(mutex_);
  state_.value = State::Running{std::move(run)};
}

void CrashReports::exited(std::optional<std::int32_t> code) {
  std::lock_guard lock(mutex_);
  State previous = std::exchange(state_, State{});
  auto* running = std::get_if<State::Running>(&previous.value);
  if (running != nullptr && code != 0) state_.value = State::Crashed{std::move(running->run), std::nullopt};
}

void CrashReports::shown(std::chrono::system_clock::time_point started, std::vector<CrashFile> files) {
  std::lock_guard lock(mutex_);
  auto* crashed = std::get_if<State::Crashed>(&state_.value);
  // A listing that finishes after a newer launch must not attach itself to the newer run.
  if (crashed != nullptr && crashed->run.started == started) crashed->files = std::move(files);
}

std::optional<Pending> CrashReports::pending() {
  std::lock_guard lock(mutex_);
  const auto* crashed = std::get_if<State::Crashed>(&state_.value);
  if (crashed == nullptr) return std::nullopt;
  return Pending{crashed->run, crashed->files};
}

void CrashReports::discard() {
  std::lock_guard lock(mutex_);
  state_ = State{};
}

void CrashReports::sent(std::chrono::system_clock::time_point started) {
  std::lock_guard lock(mutex_);
  const auto* crashed = std::get_if<State::Crashed>(&state_.value);
  if (crashed != nullptr && crashed->run.started == started) state_ = State{};
}

}  // namespace quillmor::game::crash
