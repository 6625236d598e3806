#pragma once
// What the launcher's code may ask of the running application: the main thread, its windows,
// events to the page, the link opener, the application folders, and exit or restart. The desktop
// shell implements it; tests and quillmor-host use a fake.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmor::platform {

// A window of the shell. Main thread only. Each operation answers false when it failed.
class Window {
 public:
  virtual ~Window() = default;
  virtual bool set_title(std::string_view title) = 0;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool set_focus() = 0;
  virtual bool hide() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Runs `work` on the main thread later, in the order posted. Any thread.
  virtual void post_to_main(std::function<void()> work) = 0;
  // The window with this label, or null. Main thread only.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Sends an application event to the page (after everything sent before it). Any thread.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Opens a URL with the system's default handler. False when that failed. Any thread.
  virtual bool open_url(std::string_view url) = 0;
  // The per-user application data and local application data folders, named after the
  // application identifier; none when they cannot be found.
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;
  virtual std::optional<std::filesystem::path> local_app_data_dir() = 0;
  // The executable this process started from, as found at start-up (a self-update replaces that
  // path); none when it could not be found. Any thread.
  virtual std::optional<std::filesystem::path> executable() = 0;
  // Ends the application with this status once the event loop has returned. Any thread.
  virtual void exit(int status) = 0;
  // Marks the application for a restart and ends the event loop. Returns at once. Any thread.
  virtual void request_restart() = 0;
};

}  // namespace quillmor::platform
