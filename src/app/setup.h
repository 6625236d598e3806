#pragma once
// The setup step: runs once on the main thread when the event loop is ready and the "main"
// window exists, and creates the seven long-lived state objects in their fixed order. It starts
// no task and no thread and sends nothing over the network.

#include <string>
#include <string_view>

#include "app/dispatch/registry.h"
#include "async/runtime.h"
#include "base/error/result.h"
#include "platform/app_handle.h"

namespace quillmor::app {

// "Quillmor-Launcher/{version} (macos; aarch64)": the same on every host.
std::string user_agent();

// Fills `registry`. A bad build-time setting ends the process inside (Config::load); any other
// failure is answered as the message that ends start-up.
Result<void, std::string> setup(platform::AppHandle& app, dispatch::Registry& registry, async::Runtime& runtime,
                                std::string_view update_pubkey);

}  // namespace quillmor::app
