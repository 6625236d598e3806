/*
 * Builds and runs the GTK shell. build saves the executable path, claims the single instance,
 * opens the display and makes one WebKit context that serves the embedded page. run then creates a
 * window and webview for each manifest entry, runs the GTK loop and tears everything down when the
 * loop ends. The setup step runs inside the loop before any page loads, closing goes through the
 * close handler, and a requested restart replaces the process. The register and set methods only
 * store handlers that build and run read later, so they are called first.
 */
#include "platform/linux/shell/gtk_shell.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/log/log.h"
#include "bridge/languages.h"
#include "bridge/origin.h"
#include "platform/executable.h"
#ifdef QUILLMOR_WINDOW_DRIVER
#include "platform/linux/shell/window_driver.h"
#endif

namespace quillmor::platform {

std::unique_ptr<Shell> make_shell() { return std::make_unique<linux_os::shell::GtkShell>(); }

}  // namespace quillmor::platform

namespace quillmor::platform::linux_os::shell {

namespace {

// Collects the null-terminated list from g_get_language_names as views and passes them to
// bridge::preferred_languages.
std::vector<std::string> system_languages() {
  std::vector<std::string_view> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
  return bridge::preferred_languages(names);
}

void set_window_icon(GtkWindow* window, const bridge::EmbeddedIcon& icon) {
  // The pixels must be exactly width × height × 4 bytes of RGBA, so a 32 × 32 icon needs 4096
  // bytes. Any other size, or a non-positive dimension, sets no icon.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  // The pixels are the executable's own constant data; the image only borrows them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  gtk_window_set_icon(window, pixbuf);
  // Both setters hold their own reference, so dropping this one leaves the image with the windows.
  g_object_unref(pixbuf);
}

}  // namespace

GtkShell::~GtkShell() {
  // The guard's listener calls into the application; it stops before anything else goes.
  instance_.reset();
  // The driver and the windows go before the context is unreferenced, since the windows' web views
  // were made on that context.
  driver_.reset();
  windows_.clear();
  if (context_) g_object_unref(context_);
}

void GtkShell::register_single_instance(AppEventHandler on_second_launch) {
  on_second_launch_ = std::move(on_second_launch);
}

void GtkShell::register_opener() {}

void GtkShell::register_updater(std::string public_key) { update_public_key_ = std::move(public_key); }

void GtkShell::set_setup(SetupStep setup) { setup_ = std::move(setup); }

void GtkShell::set_close_handler(CloseHandler handler) { close_handler_ = std::move(handler); }

void GtkShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

Result<void, std::string> GtkShell::build(const bridge::AppManifest& manifest) {
  // Kept only by pointer, so the manifest must outlive the shell.
  manifest_ = &manifest;
  // Saved now: once an update has replaced the executable, /proc/self/exe names a deleted file.
  auto executable = executable_path();
  if (!executable) return executable.error();
  executable_ = std::move(*executable);
  app_ = std::make_shared<GtkApp>(manifest.identifier, executable_);
  // The claim comes before gtk_init_check, so a second launch ends without needing a display. The
  // claim also copies on_second_launch_, so register_single_instance must already have been
  // called.
  if (auto claimed = claim_instance(); !claimed) return claimed;
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
  // The scheme must exist before create_web_context, which registers it on the new context.
  scheme_ = std::make_unique<PageScheme>(manifest.assets, manifest.content_security_policy);
  create_web_context();
  return {};
}

Result<void, std::string> GtkShell::claim_instance() {
  auto folder = instance_folder();
  if (!folder) return folder.error();
  std::error_code error;
  // If the current folder cannot be read, the error is dropped and cwd is the empty path.
  LaunchRequest self{.args = {}, .cwd = std::filesystem::current_path(error).string()};
  auto claim = claim_single_instance(*folder, manifest_->identifier, self,
                                     [app = app_, handler = on_second_launch_](LaunchRequest) {
                                       if (handler) handler(*app);
                                     });
  if (!claim) return claim.error();
  if (std::holds_alternative<AlreadyRunning>(*claim)) {
    // The running launcher has been told; this one ends before it shows anything.
    std::fflush(nullptr);
    // _Exit skips destructors and atexit handlers, which is why stdio is flushed just before it.
    std::_Exit(0);
  }
  instance_ = std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim));
  return {};
}

void GtkShell::create_web_context() {
  WebKitWebsiteDataManager* data = nullptr;
  // With a data folder, storage lives under <folder>/webview and its cache under
  // <folder>/webview/cache.
  if (auto folder = app_->app_data_dir()) {
    const auto base = *folder / "webview";
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           (base / "cache").c_str(), nullptr);
  } else {
    log::line("no application data folder: the page's storage lasts until the launcher ends");
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager.
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  scheme_->register_on(context_);

  const auto languages = system_languages();
  if (!languages.empty()) {
    std::vector<const gchar*> list;
    // The pointers borrow from languages, which outlives the call, and WebKit needs the list
    // null-terminated.
    for (const auto& tag : languages) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_, list.data());
  }
}

void GtkShell::create_window(const bridge::WindowConfig& config) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icon(window, manifest_->icon);

  // Every permission entry with this window's label adds its commands, so two entries for one
  // label are joined.
  std::vector<std::string> grants;
  for (const auto& [label, commands] : manifest_->permissions) {
    if (label == config.label) grants.insert(grants.end(), commands.begin(), commands.end());
  }
  auto host = WebViewHost::create(context_,
                                  {.label = config.label, .grants = std::move(grants), .version = manifest_->version},
                                  [app = app_](std::function<void()> work) { app->post_to_main(std::move(work)); });
  if (command_handler_) host->bridge()->set_command_handler(command_handler_);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host->view()));

  auto handle = std::make_shared<GtkWindowHandle>(window);
  app_->add_window(config.label, handle, host->bridge());
  windows_.push_back(ShellWindow{config.label, bridge::app_url(config.url), handle, host});
  // Both handlers take the shell as raw data, which is why run disconnects them before it destroys
  // the window.
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroyed), this);
  gtk_widget_show_all(GTK_WIDGET(window));
}

gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  for (const auto& w : self->windows_) {
    if (w.window->gtk() != GTK_WINDOW(widget)) continue;
    // A close handler that returns true keeps this window open. With no handler, or when it
    // returns false, GTK goes on to destroy the window.
    if (self->close_handler_ && self->close_handler_(*self->app_, w.label)) return TRUE;
  }
  return FALSE;
}

void GtkShell::on_destroyed(GtkWidget*, gpointer data) {
  // The launcher has one window; when it closes, the application ends.
  static_cast<GtkShell*>(data)->app_->quit(0);
}

void GtkShell::start() {
  if (setup_) {
    auto done = setup_(*app_);
    if (!done) {
      log::line(done.error());
      // A failed setup ends the loop with status 1, and no page is ever loaded.
      app_->quit(1);
      return;
    }
  }
  // The page loads only now, so that its commands find the state the setup step created.
  for (const auto& w : windows_) w.host->load(w.url);
}

int GtkShell::run(AppEventHandler on_reopen) {
  on_reopen_ = std::move(on_reopen);
  for (const auto& config : manifest_->windows) create_window(config);
#ifdef QUILLMOR_WINDOW_DRIVER
  if (!windows_.empty()) driver_ = start_window_driver(app_, windows_.front().host);
#endif
  // Posted rather than called, so start runs only once gtk_main is turning.
  app_->post_to_main([this] { start(); });
  gtk_main();

  // The application's state goes once this returns; no second launch may reach it after that.
  instance_.reset();
  driver_.reset();
  for (auto& w : windows_) {
    if (auto* gtk = w.window->gtk()) {
      // Disconnecting first keeps on_delete and on_destroyed from reaching a shell that is tearing
      // down.
      g_signal_handlers_disconnect_by_data(gtk, this);
      gtk_widget_destroy(GTK_WIDGET(gtk));
    }
  }
  windows_.clear();
  if (app_->restart_requested()) {
    restart();
    // Reached only when execv failed.
    return 1;
  }
  return app_->status();
}

void GtkShell::restart() {
  // The single-instance guard goes first, so that the new process can take it.
  instance_.reset();
  // The new process gets the executable path as its only argument and inherits the current
  // environment.
  const std::string path = executable_.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  execv(path.c_str(), argv);
  log::line(log::concat("cannot restart ", path, ": ", std::strerror(errno)));
}

}  // namespace quillmor::platform::linux_os::shell
