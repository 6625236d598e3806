// quillmor-host: the launcher without its window, for tests and benchmarks. See `kUsage`.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/command_table.h"
#include "app/dispatch/registry.h"
#include "app/setup.h"
#include "async/runtime.h"
#include "base/log/log.h"
#include "bridge/app_manifest.h"
#include "game/game.h"
#include "host_app.h"
#include "line_protocol.h"
#include "updater/launcher_updates.h"

namespace quillmor::host {
namespace {

// Reads standard input on a thread of its own and hands each line to the main thread, where
// calls are dispatched as the shell dispatches them.
class InputReader {
 public:
  InputReader(HostApp& app, std::function<void(std::string)> on_line) : app_(app), on_line_(std::move(on_line)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { read(); });
  }
  ~InputReader() {
    char byte = 0;
    while (::write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  bool ended() const { return ended_.load(); }

 private:
  // False once input has ended or the host stops listening.
  bool fill(std::string& buffer) {
    for (;;) {
      pollfd entries[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (entries[1].revents != 0) return false;
      char chunk[4096];
      ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  void read() {
    std::string buffer;
    bool more = true;
    while (more || !buffer.empty()) {
      auto end = buffer.find('\n');
      if (end == std::string::npos) {
        if (more && (more = fill(buffer))) continue;
        if (buffer.empty()) break;
        end = buffer.size();  // a last line without its line feed
      }
      std::string text = buffer.substr(0, end);
      buffer.erase(0, std::min(buffer.size(), end + 1));
      Line line = read_line(text);
      if (auto* pause = std::get_if<WaitLine>(&line)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause->milliseconds));
        continue;
      }
      app_.post_to_main([this, text] { on_line_(text); });
    }
    // Queued behind every line before it.
    app_.post_to_main([this] { ended_ = true; });
  }

  HostApp& app_;
  std::function<void(std::string)> on_line_;
  std::atomic<bool> ended_{false};
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

int run_host() {
  LineWriter writer;
  HostApp app([&writer](std::string line) { writer.line(std::move(line)); });
  auto outbox = std::make_shared<HostOutbox>(writer, [&app] { app.wake(); });

  async::Runtime runtime;
  app::dispatch::Registry registry;
  if (auto done = app::setup(app, registry, runtime, updater::pubkey(bridge::app_manifest())); !done) {
    log::line(done.error());
    return 1;
  }
  app::CommandTable table(app, registry, runtime);

  auto handle_line = [&](const std::string& text) {
    if (app.exit_requested()) {
      log::line("host: the launcher is ending; line ignored");
      return;
    }
    Line line = read_line(text);
    if (auto* bad = std::get_if<BadLine>(&line)) {
      if (bad->id) writer.line(*bad->id + " err " + refusal_json(bad->message));
      else log::line("host: " + bad->message);
      return;
    }
    auto* call = std::get_if<CallLine>(&line);
    if (call == nullptr) return;
    open_channels(call->args, *outbox, call->id);
    const std::uint64_t id = outbox->open_call(call->id);
    std::string name = call->command;
    if (!table.dispatch(bridge::Call{id, std::move(call->command), std::move(call->args), outbox})) {
      outbox->reject_message(id, "command " + name + " not found");
    }
  };

  {
    InputReader input(app, handle_line);
    app.run_main_loop([&] {
      if (outbox->open_calls() != 0) return false;
      return input.ended() || app.exit_requested().has_value();
    });
  }
  // A game that ends after this finds the application gone rather than a freed handle.
  if (auto game = registry.get<game::Game>()) game->app.cut();
  // No task may run on while the state objects go.
  runtime.stop();
  return app.exit_requested().value_or(0);
}

}  // namespace
}  // namespace quillmor::host

int main(int argc, char** argv) {
  if (argc > 1) {
    std::cout << quillmor::host::kUsage;
    return std::string(argv[1]) == "--help" ? 0 : 2;
  }
  return quillmor::host::run_host();
}
