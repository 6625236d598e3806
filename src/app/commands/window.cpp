#include "app/commands/window.h"

#include <memory>

#include "base/config/config.h"
#include "base/error/codes.h"

namespace quillmor::app::commands {

void focus_main_window(platform::AppHandle& app, game::Game& game) {
  // Posted as a whole, so that on the main thread the flag and the window's visibility always
  // change together: a close handled in between cannot leave a visible window flagged hidden.
  app.post_to_main([&app, &game] {
    game.hidden.store(false);
    show_main_window(app);
  });
}

void show_main_window(platform::AppHandle& app) {
  auto window = app.window(kMainWindow);
  if (!window) return;
  // Each one is tried even when the one before failed.
  window->unminimize();
  window->show();
  window->set_focus();
}

bool hide_while_playing(platform::AppHandle& app, game::Game& game) {
  // The flag goes up before the look at the process: a game exit that races this close then
  // either sees the flag (and quits the launcher or brings the window back) or has already
  // cleared the process id, which the look below finds.
  game.hidden.store(true);
  if (!game.running.get().has_value()) {
    // No game: the close goes ahead, and no later clean exit may take the flag for its own.
    game.hidden.store(false);
    return false;
  }
  if (auto window = app.window(kMainWindow)) window->hide();
  return true;
}

Result<void> open_site(platform::AppHandle& app, const account::Session& session, std::string_view path) {
  auto url = config::join_path(session.config.site_url, path);
  if (!url) return Error::unexpected();
  // The opener's own reason is of no use to the page and is not logged.
  if (!app.open_url(url->href())) return Error(error::codes::kBrowserUnavailable);
  return {};
}

}  // namespace quillmor::app::commands
