#pragma once
// The shared game handle: who may prepare, launch or update right now, whether a game process
// exists, which ticket broker belongs to it, and whether the main window was hidden because it
// was closed during play. Created once at start-up and shared by reference count.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "async/try_permit.h"
#include "game/app_link.h"
#include "game/broker/broker.h"

namespace quillmor::game {

// The running game's process id behind a plain mutex. The mutex is held only for a copy or a
// swap, and no other lock is taken while it is held.
class RunningProcess {
 public:
  // Holds the slot for the caller's own few steps.
  class Guard {
   public:
    std::optional<std::uint32_t>& operator*() { return slot_; }
    std::optional<std::uint32_t>* operator->() { return &slot_; }

   private:
    friend class RunningProcess;
    Guard(std::mutex& mutex, std::optional<std::uint32_t>& slot) : lock_(mutex), slot_(slot) {}
    std::unique_lock<std::mutex> lock_;
    std::optional<std::uint32_t>& slot_;
  };

  RunningProcess() = default;
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  Guard lock() { return Guard(mutex_, pid_); }
  std::optional<std::uint32_t> get() {
    std::lock_guard lock(mutex_);
    return pid_;
  }
  void set(std::optional<std::uint32_t> pid) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
  }

 private:
  std::mutex mutex_;
  std::optional<std::uint32_t> pid_;
};

class Game {
 public:
  Game() = default;
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Held by whoever prepares, launches or updates; only ever tried.
  async::TryPermit permit;
  // The game's process id while its process exists.
  RunningProcess running;
  // True while the main window is hidden because it was closed while a game ran. Every access
  // is sequentially consistent.
  std::atomic<bool> hidden{false};
  // The application as the game's watcher reaches it: attached at start-up, cut before the
  // application goes, so that a game outliving the launcher's state touches nothing freed.
  AppLink app;

  // Stops the broker already stored, if any, then stores this one. Answers the mark by which
  // its own launch closes it later (close_broker_marked).
  std::uint64_t set_broker(std::unique_ptr<game::broker::Broker> broker);
  // Takes the stored broker out and stops it; nothing happens when none is stored.
  void close_broker();
  // The same, but only when the stored broker is still the one stored under `mark`: a launch
  // closes its own broker, never a later launch's.
  void close_broker_marked(std::uint64_t mark);

 private:
  std::mutex broker_mutex_;
  std::unique_ptr<game::broker::Broker> broker_;
  std::uint64_t broker_mark_ = 0;  // of the stored broker; grows with every set_broker
  std::uint64_t marks_made_ = 0;
};

}  // namespace quillmor::game
