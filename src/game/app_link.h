#pragma once
// The application as a game's watcher thread reaches it. A game may end after the launcher has
// begun to quit, when the application handle is being taken down; the link is cut first, and a
// watcher that finds it cut touches nothing of the application.

#include <functional>
#include <mutex>

#include "platform/app_handle.h"

namespace quillmor::game {

class AppLink {
 public:
  AppLink() = default;
  AppLink(const AppLink&) = delete;
  AppLink& operator=(const AppLink&) = delete;

  // From now on `reach` finds `app`.
  void attach(platform::AppHandle& app);
  // From now on `reach` finds nothing. Waits for a `reach` that is running: once this returns, no
  // watcher is inside the application.
  void cut();
  // Runs `work` with the application while it is attached; false when it is not. The work must
  // not wait for the main thread (cut may be waiting there).
  bool reach(const std::function<void(platform::AppHandle&)>& work);

 private:
  std::mutex mutex_;
  platform::AppHandle* app_ = nullptr;
};

}  // namespace quillmor::game
