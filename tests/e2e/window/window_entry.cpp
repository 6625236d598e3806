// A stand-in start-up for the window harness while the launcher's own start-up is not in the
// tree: the shell with the manifest's window, the staging retitle and a close handler.
#include "app/app_manifest.h"
#include "build_settings.h"
#include "log/log.h"
#include "platform/shell.h"

int main() {
  using namespace quillmor;
  auto shell = platform::make_shell();
  shell->register_single_instance([](platform::AppHandle&) {});
  shell->register_opener();
  shell->register_updater("");
  shell->set_setup([](platform::AppHandle& app) -> Result<void, std::string> {
    if (build::settings().environment == "staging") {
      if (auto window = app.window("main"); window && !window->set_title("Quillmor Staging")) {
        return std::string("cannot retitle the window");
      }
    }
    return {};
  });
  shell->set_close_handler([](platform::AppHandle&, std::string_view) { return false; });
  shell->set_command_handler([](app::Call call) {
    if (call.name != "echo") return false;
    call.outbox->resolve(call.id, call.args.dump());
    return true;
  });
  if (auto built = shell->build(app::app_manifest()); !built) {
    log::line("failed to build Quillmor launcher: " + built.error());
    return 1;
  }
  return shell->run([](platform::AppHandle&) {});
}
