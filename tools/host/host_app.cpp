#include "host_app.h"

#include "base/log/log.h"
#include "bridge/app_manifest.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "platform/opener.h"

namespace quillmor::host {
namespace {

// A window without a screen: what is done to it goes to standard error, so tests can see it.
class HeadlessWindow : public platform::Window {
 public:
  explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}
  bool set_title(std::string_view title) override { return note(log::concat("set_title ", title)); }
  bool unminimize() override { return note("unminimize"); }
  bool show() override { return note("show"); }
  bool set_focus() override { return note("set_focus"); }
  bool hide() override { return note("hide"); }

 private:
  bool note(std::string_view operation) {
    log::line(log::concat("host: window ", label_, ": ", operation));
    return true;
  }
  std::string label_;
};

}  // namespace

HostApp::HostApp(std::function<void(std::string)> emit_line)
    : emit_line_(std::move(emit_line)), main_(std::make_shared<HeadlessWindow>("main")) {
  // Saved at start-up, as the launcher's shell does: a self-update replaces this very file.
  if (auto path = platform::executable_path()) executable_ = std::move(*path);
}

void HostApp::post_to_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  changed_.notify_one();
}

std::shared_ptr<platform::Window> HostApp::window(std::string_view label) { return label == "main" ? main_ : nullptr; }

void HostApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  emit_line_(log::concat("event ", event, " ",
                         payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
}

bool HostApp::open_url(std::string_view url) { return platform::open_with_default_handler(url).ok(); }

std::optional<std::filesystem::path> HostApp::app_data_dir() {
  return platform::app_data_dir(bridge::app_manifest().identifier);
}

std::optional<std::filesystem::path> HostApp::local_app_data_dir() {
  return platform::local_app_data_dir(bridge::app_manifest().identifier);
}

void HostApp::exit(int status) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_status_) exit_status_ = status;
  }
  wake();
}

// The host has no executable of the launcher to start again; it notes the request and goes on
// serving its input, which shows what the page could still do in the moments before a restart.
void HostApp::request_restart() { log::line("host: restart requested"); }

std::optional<int> HostApp::exit_requested() {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

void HostApp::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_one();
}

void HostApp::run_main_loop(const std::function<bool()>& done) {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) {
        lock.unlock();
        if (done()) return;
        lock.lock();
      }
      changed_.wait(lock, [this] { return !queue_.empty() || woken_; });
      woken_ = false;
      if (queue_.empty()) continue;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace quillmor::host
