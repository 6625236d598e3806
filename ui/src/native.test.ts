import { afterEach, describe, expect, it } from "vitest";
import * as native from "./native";
import { NativeError, errorCode, errorDetails, toNativeError } from "./native";
import { FakeBridge, removeBridge } from "./testing";

afterEach(removeBridge);

describe("NativeError from a rejected command", () => {
  it.each([
    ["an Error with details", { code: "disk_full", details: { needed: 5 } }, "disk_full", { needed: 5 }],
    ["an Error without details", { code: "game_busy" }, "game_busy", {}],
    ["a plain text of the shell", "missing argument onProgress", "unexpected", {}],
    ["an object without a text code", { code: 7, details: { a: 1 } }, "unexpected", { a: 1 }],
    ["an object whose details is not an object", { code: "x", details: 3 }, "x", {}],
    ["null", null, "unexpected", {}],
    ["undefined", undefined, "unexpected", {}],
  ])("%s", (_, rejected, code, details) => {
    const error = toNativeError(rejected);
    expect(error).toBeInstanceOf(NativeError);
    expect(error.code).toBe(code);
    expect(error.details).toEqual(details);
  });

  it("reads as the launcher's failure", () => {
    const error = new NativeError("forbidden_path");
    expect(error.name).toBe("NativeError");
    expect(error.message).toBe("Launcher command failed: forbidden_path");
    expect(error.details).toEqual({});
  });
});

describe("failure readers", () => {
  it.each([
    [new NativeError("disk_full", { needed: 1 }), "disk_full", { needed: 1 }],
    [new Error("boom"), "unexpected", {}],
    ["text", "unexpected", {}],
    [undefined, "unexpected", {}],
  ])("%o", (failure, code, details) => {
    expect(errorCode(failure)).toBe(code);
    expect(errorDetails(failure)).toEqual(details);
  });
});

const handler = () => undefined;

describe("each operation invokes its one command with exactly its arguments", () => {
  it.each([
    ["restoreSession", () => native.restoreSession(), "restore_session", {}],
    ["signIn", () => native.signIn("ru"), "sign_in", { locale: "ru" }],
    ["cancelSignIn", () => native.cancelSignIn(), "cancel_sign_in", {}],
    ["signOut", () => native.signOut(), "sign_out", {}],
    ["openSite", () => native.openSite("/account"), "open_site", { path: "/account" }],
    [
      "apiRequest",
      () => native.apiRequest({ method: "GET", path: "/me", headers: [] }),
      "api_request",
      { request: { method: "GET", path: "/me", headers: [] } },
    ],
    ["cancelInstall", () => native.cancelInstall(), "cancel_install", {}],
    ["pauseInstall", () => native.pauseInstall(true), "pause_install", { paused: true }],
    ["setDownloadLimit number", () => native.setDownloadLimit(1000000), "set_download_limit", { bytesPerSecond: 1000000 }],
    ["setDownloadLimit null", () => native.setDownloadLimit(null), "set_download_limit", { bytesPerSecond: null }],
    ["systemCheck", () => native.systemCheck(), "system_check", {}],
    ["crashReportFiles", () => native.crashReportFiles(), "crash_report_files", {}],
    ["sendCrashReport text", () => native.sendCrashReport("it froze"), "send_crash_report", { comment: "it froze" }],
    ["sendCrashReport null", () => native.sendCrashReport(null), "send_crash_report", { comment: null }],
    ["discardCrashReport", () => native.discardCrashReport(), "discard_crash_report", {}],
    ["checkUpdate", () => native.checkUpdate(), "check_update", {}],
  ])("%s", async (_, operation, command, args) => {
    const bridge = new FakeBridge().install();
    bridge.answer = () => Promise.resolve("result");
    await expect(operation()).resolves.toBe("result");
    expect(bridge.invocations).toEqual([{ command, args }]);
  });

  it.each([
    ["prepareGame", (h: native.ProgressHandler) => native.prepareGame("beta", true, h), "prepare_game", { channel: "beta", fullCheck: true }],
    ["play", (h: native.ProgressHandler) => native.play("stable", h), "play", { channel: "stable" }],
  ])("%s passes a new progress channel that feeds the handler", async (_, operation, command, args) => {
    const bridge = new FakeBridge().install();
    const records: unknown[] = [];
    await operation((record) => {
      records.push(record);
    });
    expect(bridge.invocations).toHaveLength(1);
    const { command: sent, args: sentArgs } = bridge.invocations[0]!;
    expect(sent).toBe(command);
    const { onProgress, ...rest } = sentArgs;
    expect(rest).toEqual(args);
    expect(onProgress).toBeInstanceOf(bridge.Channel);
    (onProgress as { onmessage: (r: unknown) => void }).onmessage({ done: 1 });
    expect(records).toEqual([{ done: 1 }]);
  });

  it("installUpdate passes the caller's progress channel", async () => {
    const bridge = new FakeBridge().install();
    const progress = native.progressChannel(handler);
    await native.installUpdate("0.3.0", progress);
    expect(bridge.invocations).toEqual([{ command: "install_update", args: { version: "0.3.0", onProgress: progress } }]);
  });

  it("a rejection becomes a NativeError with the Error's code and details", async () => {
    const bridge = new FakeBridge().install();
    bridge.answer = () => Promise.reject({ code: "disk_full", details: { needed: 10 } });
    const failure = await native.systemCheck().catch((e: unknown) => e);
    expect(failure).toEqual(new NativeError("disk_full", { needed: 10 }));
    expect(errorDetails(failure)).toEqual({ needed: 10 });
  });

  it("outside the shell every command fails with unexpected", async () => {
    removeBridge();
    const failure = await native.restoreSession().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(NativeError);
    expect(errorCode(failure)).toBe("unexpected");
    await expect(native.onGameExited(handler)).rejects.toBeInstanceOf(NativeError);
  });
});

describe("onGameExited", () => {
  it("hands the event payload to the handler and answers the unsubscription", async () => {
    const bridge = new FakeBridge().install();
    const codes: (number | null)[] = [];
    const stop = await native.onGameExited((code) => codes.push(code));
    bridge.listeners.get("game-exited")!({ event: "game-exited", payload: 1 });
    bridge.listeners.get("game-exited")!({ event: "game-exited", payload: null });
    expect(codes).toEqual([1, null]);
    await stop();
    expect(bridge.unlistened).toEqual(["game-exited"]);
  });

  it("a failed unsubscription is a NativeError too", async () => {
    const bridge = new FakeBridge().install();
    bridge.listen = () => Promise.resolve(() => Promise.reject("event:unlisten failed"));
    const stop = await native.onGameExited(() => undefined);
    const failure = await stop().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(NativeError);
    expect(errorCode(failure)).toBe("unexpected");
  });
});
