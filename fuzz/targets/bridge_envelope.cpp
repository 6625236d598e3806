// The native half of the script bridge reading the page's call messages
// ("<token> <id> {"cmd", "args"}"). Every call is answered through the queue, which is drained
// at once, so the answers are encoded too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/page_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillmor::bridge::PageBridge;
  std::string_view message(reinterpret_cast<const char*>(data), size);
  auto bridge = PageBridge::create(
      {"main", {"app:version", "event:listen", "event:unlisten"}, "0.2.0"}, [](std::function<void()> work) { work(); },
      [](std::string, std::function<void()> delivered) { delivered(); });
  bridge->set_command_handler([](quillmor::bridge::Call call) {
    if (call.name != "echo") return false;
    call.outbox->resolve(call.id, call.args.dump());
    return true;
  });
  bridge->receive(message);
  bridge->emit("game-exited", 0);
  return 0;
}
