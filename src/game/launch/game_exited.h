#pragma once
// What the end of a game does to the launcher: the crash-report state records it; a clean exit
// while the window was hidden (closed during play) quits the launcher without a word to the page;
// otherwise the page hears "game-exited", and a bad exit also brings the window back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "game/crash/crash_reports.h"
#include "game/game.h"
#include "platform/app_handle.h"

namespace quillmor::game::launch {

inline constexpr std::string_view kGameExitedEvent = "game-exited";

// `code` is the game's exit code, none when it had none. `bring_window_forward` clears the
// hidden flag and brings the main window forward. Runs on the watcher's thread.
void game_exited(platform::AppHandle& app, game::Game& game, game::crash::CrashReports& reports,
                 std::optional<std::int32_t> code, const std::function<void()>& bring_window_forward);

}  // namespace quillmor::game::launch
