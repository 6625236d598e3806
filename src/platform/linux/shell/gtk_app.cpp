/*
 * Moves work from any thread onto the GLib main loop, wraps one GTK toplevel so that it goes inert
 * once GTK destroys it, and keeps the window table, page bridges and exit state for the launcher.
 * MainQueue batches posted closures into one idle source at a time. GtkWindowHandle checks its
 * window before every call. GtkApp sends exit and restart through that queue, so quit always runs
 * inside the loop, where it ends gtk_main and records the status that the shell returns.
 */
#include "platform/linux/shell/gtk_app.h"

#include <exception>
#include <utility>

#include "base/log/log.h"
#include "platform/folders.h"
#include "platform/opener.h"

namespace quillmor::platform::linux_os::shell {

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
  // Only the first post since the last run adds an idle source. Later posts join its batch, so
  // three posts before the loop wakes cost one source.
  if (std::exchange(scheduled_, true)) return;
  // The idle source keeps the queue alive until it has run.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::run_queued, new std::shared_ptr<MainQueue>(shared_from_this()),
                  [](gpointer self) { delete static_cast<std::shared_ptr<MainQueue>*>(self); });
}

gboolean MainQueue::run_queued(gpointer self) {
  (*static_cast<std::shared_ptr<MainQueue>*>(self))->run();
  // The source is removed after one run, which lets the destroy function free the heap shared
  // pointer. The next post schedules a fresh source.
  return G_SOURCE_REMOVE;
}

void MainQueue::run() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    // The batch is swapped out and scheduled_ cleared under the lock before any item runs. An item
    // that posts new work therefore schedules a new batch instead of growing this one.
    work.swap(work_);
    scheduled_ = false;
  }
  for (auto& item : work) {
    // Each item is guarded on its own, so a throwing item is logged and the rest of the batch
    // still runs.
    try {
      item();
    } catch (const std::exception& e) {
      log::line(log::concat("work on the main thread failed: ", e.what()));
    } catch (...) {
      log::line("work on the main thread failed");
    }
  }
}

GtkWindowHandle::GtkWindowHandle(GtkWindow* window) : window_(window) {
  destroy_handler_ = g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowHandle::on_destroy), this);
}

GtkWindowHandle::~GtkWindowHandle() {
  // After destroy, window_ is null and GTK has already dropped its handlers, so only a live window
  // is disconnected.
  if (window_) g_signal_handler_disconnect(window_, destroy_handler_);
}

void GtkWindowHandle::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkWindowHandle*>(self)->window_ = nullptr; }

bool GtkWindowHandle::set_title(std::string_view title) {
  if (!window_) return false;
  gtk_window_set_title(window_, std::string(title).c_str());
  return true;
}

bool GtkWindowHandle::unminimize() {
  if (!window_) return false;
  gtk_window_deiconify(window_);
  return true;
}

bool GtkWindowHandle::show() {
  if (!window_) return false;
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}

bool GtkWindowHandle::set_focus() {
  if (!window_) return false;
  gtk_window_present(window_);
  return true;
}

bool GtkWindowHandle::hide() {
  if (!window_) return false;
  gtk_widget_hide(GTK_WIDGET(window_));
  return true;
}

GtkApp::GtkApp(std::string identifier, std::filesystem::path executable)
    : identifier_(std::move(identifier)), executable_(std::move(executable)) {}

void GtkApp::post_to_main(std::function<void()> work) { main_->post(std::move(work)); }

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  auto it = windows_.find(label);
  // An unknown label and a window that GTK has already destroyed both give nullptr.
  if (it == windows_.end() || !it->second->gtk()) return nullptr;
  return it->second;
}

void GtkApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lock(bridges_mutex_);
    for (const auto& bridge : bridges_) bridge->emit(event, payload);
  }
  // The observer is called after the bridge lock is released.
  if (event_observer_) event_observer_(event, payload);
}

bool GtkApp::open_url(std::string_view url) { return open_with_default_handler(url).ok(); }

std::optional<std::filesystem::path> GtkApp::app_data_dir() { return platform::app_data_dir(identifier_); }

std::optional<std::filesystem::path> GtkApp::local_app_data_dir() { return platform::local_app_data_dir(identifier_); }

void GtkApp::exit(int status) {
  // Posting lets any thread ask for exit, while quit itself runs on the main thread.
  post_to_main([this, status] { quit(status); });
}

void GtkApp::request_restart() {
  restart_.store(true);
  post_to_main([this] { quit(0); });
}

void GtkApp::add_window(std::string label, std::shared_ptr<GtkWindowHandle> window,
                        std::shared_ptr<bridge::PageBridge> bridge) {
  // A repeated label replaces the stored handle, but its bridge is still appended, so both bridges
  // keep receiving events.
  windows_.insert_or_assign(std::move(label), std::move(window));
  std::lock_guard lock(bridges_mutex_);
  bridges_.push_back(std::move(bridge));
}

void GtkApp::observe_events(std::function<void(std::string_view, const nlohmann::ordered_json&)> observer) {
  event_observer_ = std::move(observer);
}

void GtkApp::quit(int status) {
  // Only the first call counts. After quit(2), a later quit(0) keeps status 2 and does not call
  // gtk_main_quit again.
  if (std::exchange(quitting_, true)) return;
  status_.store(status);
  gtk_main_quit();
}

}  // namespace quillmor::platform::linux_os::shell
