#pragma once
// The host's application handle: its main thread is the thread that runs run_main_loop(), the
// window "main" is headless (it notes what is done to it on standard error), links open with
// the real link opener, and the folders follow the XDG variables as the launcher's do.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app_handle.h"

namespace quillmor::host {

class HostApp : public platform::AppHandle {
 public:
  // Events go to `emit_line` as "event <name> <json>".
  explicit HostApp(std::function<void(std::string)> emit_line);

  void post_to_main(std::function<void()> work) override;
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool open_url(std::string_view url) override;
  std::optional<std::filesystem::path> app_data_dir() override;
  std::optional<std::filesystem::path> local_app_data_dir() override;
  std::optional<std::filesystem::path> executable() override { return executable_; }
  void exit(int status) override;
  void request_restart() override;

  // Runs posted work until `done()` holds (checked whenever the queue is empty and after each
  // wake()). `done` runs on this thread.
  void run_main_loop(const std::function<bool()>& done);
  // Makes the main loop look at `done()` again.
  void wake();
  // The status an exit asked for; none while nobody did.
  std::optional<int> exit_requested();

 private:
  std::function<void(std::string)> emit_line_;
  std::shared_ptr<platform::Window> main_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool woken_ = false;
  std::optional<int> exit_status_;
  std::optional<std::filesystem::path> executable_;
};

}  // namespace quillmor::host
