// A whole page against the fake bridge: the scripted answers of each command and of the web API.
import { act, render } from "@testing-library/react";
import { App } from "./App";
import { FakeBridge, settle, type Invocation } from "./testing";
import "./testing-dom";

export interface Scripted {
  [command: string]: (invocation: Invocation) => Promise<unknown>;
}

export const ACCOUNT = { email: "player@quillmor.test", emailVerified: true, accessLevel: "alpha", locale: "en" };
export const STATUS = { maintenance: { active: false }, playersOnline: 12, minLauncherVersion: "0.1.0", latestLauncherVersion: "0.2.0" };

export const respond = (status: number, body?: unknown) =>
  Promise.resolve({ status, headers: [["content-type", "application/json"]], body: body === undefined ? "" : JSON.stringify(body) });

export function pageBridge(api: Record<string, () => Promise<unknown>> = {}, commands: Scripted = {}): FakeBridge {
  const bridge = new FakeBridge().install();
  const routes: Record<string, () => Promise<unknown>> = {
    "/me": () => respond(200, ACCOUNT),
    "/launcher/status": () => respond(200, STATUS),
    ...api,
  };
  const scripted: Scripted = {
    restore_session: async () => true,
    system_check: async () => ({ memoryMb: 16384, lowMemory: false, osOutdated: false }),
    api_request: async ({ args }) => {
      const path = String((args.request as { path: string }).path).split("?")[0]!;
      return (routes[path] ?? (() => respond(404, { code: "not_found" })))();
    },
    ...commands,
  };
  bridge.answer = (invocation) => (scripted[invocation.command] ?? (async () => null))(invocation);
  return bridge;
}

export async function renderPage() {
  const view = render(<App />);
  await act(async () => {
    for (let i = 0; i < 5; i++) await settle();
  });
  return view;
}
