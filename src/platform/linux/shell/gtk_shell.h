/*
 * Declares the GTK shell. The register and set methods store handlers, build prepares the instance
 * guard, display and web context, and run shows the windows and owns the event loop until it ends.
 * Calls go in that order: build reads the single-instance handler, and run and its callbacks read
 * the setup, close and command handlers.
 */
#pragma once
// platform::Shell on GTK3 + WebKitGTK.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/shell/gtk_app.h"
#include "platform/linux/shell/page_scheme.h"
#include "platform/linux/shell/webview_host.h"
#include "platform/shell.h"
#include "platform/single_instance.h"

namespace quillmor::platform::linux_os::shell {

class GtkShell final : public Shell {
 public:
  GtkShell() = default;
  ~GtkShell() override;

  void register_single_instance(AppEventHandler on_second_launch) override;
  void register_opener() override;
  void register_updater(std::string public_key) override;
  void set_setup(SetupStep setup) override;
  void set_close_handler(CloseHandler handler) override;
  void set_command_handler(CommandHandler handler) override;
  Result<void, std::string> build(const bridge::AppManifest& manifest) override;
  int run(AppEventHandler on_reopen) override;

 private:
  // One shown window: its label, the app URL its page loads from, its GTK handle and its webview
  // host.
  struct ShellWindow {
    std::string label;
    std::string url;
    std::shared_ptr<GtkWindowHandle> window;
    std::shared_ptr<WebViewHost> host;
  };

  Result<void, std::string> claim_instance();
  void create_web_context();
  void create_window(const bridge::WindowConfig& config);
  void start();
  // Replaces the process with the executable saved at start-up; returns only when that failed.
  void restart();
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_destroyed(GtkWidget* widget, gpointer self);

  // Borrowed from the argument to build.
  const bridge::AppManifest* manifest_ = nullptr;
  AppEventHandler on_second_launch_;
  AppEventHandler on_reopen_;
  std::string update_public_key_;
  SetupStep setup_;
  CloseHandler close_handler_;
  CommandHandler command_handler_;

  std::filesystem::path executable_;
  std::unique_ptr<InstanceGuard> instance_;
  std::shared_ptr<GtkApp> app_;
  std::unique_ptr<PageScheme> scheme_;
  // Owned reference, dropped in the destructor.
  WebKitWebContext* context_ = nullptr;
  std::vector<ShellWindow> windows_;
  // Type-erased handle of the window driver, held only to keep it alive.
  std::shared_ptr<void> driver_;
};

}  // namespace quillmor::platform::linux_os::shell
