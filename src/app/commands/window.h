#pragma once
// The main window's behaviour around play, and links to the product web site.
//
// While a game runs, closing the main window hides it instead, so that the launcher stays alive
// for the game's ticket broker and for the game's end; the window comes forward again on a
// second launch, a Dock click, the end of a sign-in, or a game that ended badly.

#include <string_view>

#include "account/session.h"
#include "base/error/error.h"
#include "game/game.h"
#include "platform/app_handle.h"

namespace quillmor::app::commands {

// The label of the launcher's one window.
inline constexpr std::string_view kMainWindow = "main";

// Clears the hidden-while-playing flag and brings the main window forward. Any thread: the work
// runs on the main thread, where the flag and the window change together; the caller does not
// wait for it.
void focus_main_window(platform::AppHandle& app, game::Game& game);

// Un-minimises, shows and focuses the main window, each step tried even when the one before
// failed. Main thread.
void show_main_window(platform::AppHandle& app);

// The close request of the main window, on the main thread. While a game process exists the
// window is hidden instead and the answer is true (cancel the close); otherwise false.
bool hide_while_playing(platform::AppHandle& app, game::Game& game);

// Opens the site page at the absolute `path` below the site URL in the default browser:
// "unexpected" when the path cannot be joined, "browser_unavailable" when nothing opened it.
Result<void> open_site(platform::AppHandle& app, const account::Session& session, std::string_view path);

}  // namespace quillmor::app::commands
