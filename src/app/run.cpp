#include "app/run.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "app/command_table.h"
#include "app/commands/window.h"
#include "app/dispatch/registry.h"
#include "app/setup.h"
#include "async/runtime.h"
#include "base/log/log.h"
#include "bridge/app_manifest.h"
#include "game/game.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "updater/launcher_updates.h"

namespace quillmor::app {
namespace {

// Building the context reads the whole manifest and its embedded page; it gets a thread with a
// large stack of its own, which std::thread cannot give.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  const bridge::AppManifest* manifest = nullptr;
  std::string failure;
};

enum class ContextOutcome { Built, NoThread, Failed };

ContextOutcome build_context_on_large_stack(ContextJob& job) {
  const bool ran = platform::run_on_thread_with_stack(kContextStackSize, [&job] {
    try {
      job.manifest = &bridge::app_manifest();
    } catch (const std::exception& e) {
      job.failure = e.what();
    } catch (...) {
      job.failure = "unknown failure";
    }
  });
  if (!ran) return ContextOutcome::NoThread;
  return job.manifest != nullptr ? ContextOutcome::Built : ContextOutcome::Failed;
}

// The game handle, once the setup step has registered it.
std::shared_ptr<game::Game> game_of(const dispatch::Registry& registry) { return registry.get<game::Game>(); }

// A second launch or a Dock click brings the window forward. Before the setup step has made the
// game handle there is no hidden flag to clear yet, but the window still comes forward.
void bring_forward(platform::AppHandle& app, const dispatch::Registry& registry) {
  if (auto game = game_of(registry)) {
    app::commands::focus_main_window(app, *game);
  } else {
    app.post_to_main([&app] { app::commands::show_main_window(app); });
  }
}

}  // namespace

int run(platform::Shell& shell) {
  platform::ignore_broken_pipes();

  ContextJob job;
  switch (build_context_on_large_stack(job)) {
    case ContextOutcome::Built: break;
    case ContextOutcome::NoThread: log::line("unable to create thread with 8MiB stack"); return 1;
    case ContextOutcome::Failed:
      log::line("failed to create the generated application context: " + job.failure);
      return 101;
  }
  const bridge::AppManifest& manifest = *job.manifest;

  const std::string public_key = updater::pubkey(manifest);

  // The runtime goes before the registry so that the state objects (and the clients in them)
  // are gone before the runtime they were built on.
  async::Runtime runtime;
  dispatch::Registry registry;
  std::optional<CommandTable> table;

  // The single-instance callback runs on the guard's listener; the window work it asks for
  // goes to the main thread.
  shell.register_single_instance([&registry](platform::AppHandle& app) { bring_forward(app, registry); });
  shell.register_opener();
  shell.register_updater(public_key);

  shell.set_setup([&registry, &runtime, &table, public_key](platform::AppHandle& app) -> Result<void, std::string> {
    auto done = setup(app, registry, runtime, public_key);
    if (done) table.emplace(app, registry, runtime);
    return done;
  });
  shell.set_close_handler([&registry](platform::AppHandle& app, std::string_view) {
    auto game = game_of(registry);
    return game && app::commands::hide_while_playing(app, *game);
  });
  shell.set_command_handler([&table](bridge::Call call) {
    // The shell hands over no command before the setup step has returned.
    if (!table) {
      if (call.outbox) call.outbox->reject_message(call.id, "the launcher is still starting");
      return true;
    }
    return table->dispatch(std::move(call));
  });

  // A second launch ends inside build, with status 0, before any window exists.
  if (auto built = shell.build(manifest); !built) {
    log::line("failed to build Quillmor launcher: " + built.error());
    return 1;
  }

  int status = shell.run([&registry](platform::AppHandle& app) { bring_forward(app, registry); });
  // A game still running keeps running; when it ends later, its watcher finds the application
  // gone instead of a freed handle.
  if (auto game = game_of(registry)) game->app.cut();
  // No task may run on while the state objects go.
  runtime.stop();
  table.reset();
  return status;
}

}  // namespace quillmor::app
