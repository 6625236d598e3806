// Carries the main world's call messages to the native handler; injected into the bridge's
// isolated world of the top frame.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.quillmor;
  if (!native || window.top !== window) return;
  document.addEventListener("quillmor-bridge-call", (event) => {
    if (typeof event.detail === "string") native.postMessage(event.detail);
  });
})();
