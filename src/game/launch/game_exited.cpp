#include "game/launch/game_exited.h"

#include <nlohmann/json.hpp>

namespace quillmor::game::launch {

void game_exited(platform::AppHandle& app, game::Game& game, game::crash::CrashReports& reports,
                 std::optional<std::int32_t> code, const std::function<void()>& bring_window_forward) {
  reports.exited(code);
  // Cleared by every exit, so that a later game does not find this one's flag.
  const bool was_hidden = game.hidden.exchange(false);
  const bool clean = code == 0;
  if (clean && was_hidden) {
    app.exit(0);
    return;
  }
  app.emit(kGameExitedEvent, code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr));
  if (!clean) bring_window_forward();
}

}  // namespace quillmor::game::launch
