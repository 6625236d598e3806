#include "game/app_link.h"

namespace quillmor::game {

void AppLink::attach(platform::AppHandle& app) {
  std::lock_guard lock(mutex_);
  app_ = &app;
}

void AppLink::cut() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

bool AppLink::reach(const std::function<void(platform::AppHandle&)>& work) {
  std::lock_guard lock(mutex_);
  if (app_ == nullptr) return false;
  work(*app_);
  return true;
}

}  // namespace quillmor::game
