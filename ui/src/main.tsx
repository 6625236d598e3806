import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { api, apiErrorCode, problemOf } from "./api";
import "./styles/tokens.css";

// Test builds of the launcher build the page in Vite's "driver" mode, so that the window tests can
// make calls through the page's own web-API client. Other builds drop this branch.
if (import.meta.env.MODE === "driver") {
  Object.assign(globalThis, { __quillmorPage: { api, apiErrorCode, problemOf } });
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
