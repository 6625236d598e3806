#pragma once
// The running application as the launcher's code sees it (platform::AppHandle) on GTK: the main
// thread's work queue, the windows, events to the pages, exit and restart.

#include <gtk/gtk.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/page_bridge.h"
#include "platform/app_handle.h"

namespace quillmor::platform::linux_os::shell {

// Work for the main thread, run in the order posted. Any thread may post.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  void post(std::function<void()> work);

 private:
  static gboolean run_queued(gpointer self);
  void run();

  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool scheduled_ = false;
};

class GtkWindowHandle final : public Window {
 public:
  explicit GtkWindowHandle(GtkWindow* window);
  ~GtkWindowHandle() override;

  bool set_title(std::string_view title) override;
  bool unminimize() override;
  bool show() override;
  bool set_focus() override;
  bool hide() override;

  GtkWindow* gtk() const { return window_; }

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  GtkWindow* window_;
  gulong destroy_handler_ = 0;
};

class GtkApp final : public AppHandle {
 public:
  GtkApp(std::string identifier, std::filesystem::path executable);

  void post_to_main(std::function<void()> work) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool open_url(std::string_view url) override;
  std::optional<std::filesystem::path> app_data_dir() override;
  std::optional<std::filesystem::path> local_app_data_dir() override;
  std::optional<std::filesystem::path> executable() override { return executable_; }
  void exit(int status) override;
  void request_restart() override;

  // Main thread, while the shell builds its windows.
  void add_window(std::string label, std::shared_ptr<GtkWindowHandle> window,
                  std::shared_ptr<bridge::PageBridge> bridge);
  // Sees every application event as it is sent (the window driver relays them). Set before the
  // event loop starts.
  void observe_events(std::function<void(std::string_view, const nlohmann::ordered_json&)> observer);

  // Main thread: ends the event loop with this status.
  void quit(int status);
  int status() const { return status_.load(); }
  bool restart_requested() const { return restart_.load(); }

 private:
  const std::string identifier_;
  const std::filesystem::path executable_;
  const std::shared_ptr<MainQueue> main_ = std::make_shared<MainQueue>();
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows_;  // main thread
  std::mutex bridges_mutex_;
  std::vector<std::shared_ptr<bridge::PageBridge>> bridges_;
  std::function<void(std::string_view, const nlohmann::ordered_json&)> event_observer_;
  std::atomic<int> status_{0};
  std::atomic<bool> restart_{false};
  bool quitting_ = false;  // main thread
};

}  // namespace quillmor::platform::linux_os::shell
