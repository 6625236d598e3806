#pragma once
// The scripts the shell injects at document start, in the top frame only.

#include <string_view>

namespace quillmor::bridge {

// The isolated script world that alone may post to the native message handler; page scripts
// and other frames cannot reach it.
inline constexpr std::string_view kBridgeWorld = "quillmor-bridge";
// The name of the native message handler in that world.
inline constexpr std::string_view kBridgeHandler = "quillmor";

// Main world: the page's bridge, window.__QUILLMOR__ (invoke, Channel, listen, version).
std::string_view page_bridge_script();
// Bridge world: carries the main world's call messages to the native handler.
std::string_view forwarder_script();
// Body of the function that hands one batch to the page, called with the argument `batch`.
std::string_view receive_body();

}  // namespace quillmor::bridge
