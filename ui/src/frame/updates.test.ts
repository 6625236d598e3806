import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, channelOf, commandsOf, deferred, removeBridge, settle, type Deferred } from "../testing";
import { UPDATE_CHECK_INTERVAL_MS, UpdateController } from "./updates";

let bridge: FakeBridge;
let checks: unknown[];
let install: Deferred<unknown>;

beforeEach(() => {
  bridge = new FakeBridge().install();
  checks = [];
  bridge.answer = ({ command }) => {
    if (command === "check_update") {
      const next = checks.shift();
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next ?? null);
    }
    if (command === "install_update") {
      install = deferred();
      return install.promise;
    }
    return Promise.resolve(null);
  };
});
afterEach(() => {
  removeBridge();
  vi.useRealTimers();
});

async function available(version = "0.3.0") {
  const updates = new UpdateController();
  checks.push({ version });
  await updates.check();
  return updates;
}

describe("the update check", () => {
  it("runs at start and every hour", async () => {
    vi.useFakeTimers();
    const updates = new UpdateController();
    checks.push({ version: "0.3.0" }, null);
    updates.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.state).toEqual({ kind: "available", version: "0.3.0" });
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(updates.state).toEqual({ kind: "none" });
    updates.stop();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(commandsOf(bridge)).toEqual(["check_update", "check_update"]);
  });

  it("only logs a failed check", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const updates = await available();
    bridge.answer = () => Promise.reject({ code: "network_error" });
    await updates.check();
    expect(updates.state).toEqual({ kind: "available", version: "0.3.0" });
    expect(warn).toHaveBeenCalledWith("launcher update check failed:", "network_error");
    warn.mockRestore();
  });
});

describe("an install", () => {
  it("shows its progress and keeps its failure for the same version", async () => {
    const updates = await available();
    const installing = updates.install();
    expect(bridge.invocations.at(-1)!.args.version).toBe("0.3.0");
    expect(updates.state).toEqual({ kind: "installing", version: "0.3.0", progress: null });
    channelOf(bridge, "install_update").onmessage({ downloaded: 50, total: 200 });
    expect(updates.state).toEqual({ kind: "installing", version: "0.3.0", progress: { downloaded: 50, total: 200 } });
    checks.push(null);
    await updates.check(); // no change while installing
    expect(updates.state.kind).toBe("installing");
    install.reject({ code: "update_invalid" });
    await installing;
    expect(updates.state).toEqual({ kind: "failed", version: "0.3.0", error: "update_invalid" });
    checks.push({ version: "0.3.0" });
    await updates.check();
    expect(updates.state.kind).toBe("failed");
    checks.push({ version: "0.3.1" });
    await updates.check();
    expect(updates.state).toEqual({ kind: "available", version: "0.3.1" });
  });

  it("never re-applies an ended install from a late record", async () => {
    const updates = await available();
    const installing = updates.install();
    const channel = channelOf(bridge, "install_update");
    install.reject({ code: "update_failed" });
    await installing;
    channel.onmessage({ downloaded: 10, total: 100 });
    expect(updates.state).toEqual({ kind: "failed", version: "0.3.0", error: "update_failed" });
    // A retry's records are its own; the first install's channel stays ignored.
    void updates.install();
    channel.onmessage({ downloaded: 20, total: 100 });
    expect(updates.state).toEqual({ kind: "installing", version: "0.3.0", progress: null });
  });

  it("does nothing without an update", async () => {
    const updates = new UpdateController();
    await updates.install();
    await settle();
    expect(commandsOf(bridge)).toEqual([]);
  });
});
