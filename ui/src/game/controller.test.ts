import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, channelOf, commandsOf, deferred, emit, removeBridge, settle, type Deferred } from "../testing";
import { GameController } from "./controller";

const downloading = { phase: "downloading", doneFiles: 1, totalFiles: 4, doneBytes: 10, totalBytes: 100 };
const launching = { phase: "launching", doneFiles: 0, totalFiles: 0, doneBytes: 0, totalBytes: 0 };

let bridge: FakeBridge;
let pending: Map<string, Deferred<unknown>>;
let endSessionOn: ReturnType<typeof vi.fn<(code: string) => Promise<boolean>>>;

// Every command waits until the test answers it.
function answer(command: string): Deferred<unknown> {
  const found = pending.get(command);
  if (!found) throw new Error(`${command} was not called`);
  return found;
}

beforeEach(() => {
  bridge = new FakeBridge().install();
  pending = new Map();
  bridge.answer = ({ command }) => {
    const d = deferred();
    pending.set(command, d);
    return d.promise;
  };
  endSessionOn = vi.fn(async (code: string) => code === "unauthorized");
});
afterEach(removeBridge);

async function controller(): Promise<GameController> {
  const made = new GameController(endSessionOn);
  await settle();
  return made;
}

describe("a run", () => {
  it("starts once for a double Play", async () => {
    const game = await controller();
    void game.play();
    void game.play();
    void game.checkFiles();
    expect(commandsOf(bridge)).toEqual(["play"]);
    expect(bridge.invocations[0]!.args.channel).toBe("stable");
    expect(game.state).toEqual({ kind: "preparing" });
  });

  it("goes through progress and launching to running", async () => {
    const game = await controller();
    const run = game.play();
    channelOf(bridge, "play").onmessage(downloading);
    expect(game.state).toEqual({ kind: "preparing", progress: downloading });
    channelOf(bridge, "play").onmessage(launching);
    expect(game.state).toEqual({ kind: "launching" });
    answer("play").resolve(null);
    await run;
    expect(game.state).toEqual({ kind: "running" });
  });

  it("verifies with the full check and ends idle with checked", async () => {
    const game = await controller();
    const run = game.checkFiles();
    expect(bridge.invocations[0]!.args).toMatchObject({ channel: "stable", fullCheck: true });
    answer("prepare_game").resolve({ releaseId: "r1", components: {} });
    await run;
    expect(game.state).toEqual({ kind: "idle", checked: true });
  });

  it("ends idle with the exit code when the game quits before play answers", async () => {
    const game = await controller();
    const run = game.play();
    channelOf(bridge, "play").onmessage(launching);
    emit(bridge, "game-exited", 3);
    answer("play").resolve(null);
    await run;
    expect(game.state).toEqual({ kind: "idle", exitCode: 3 });
  });

  it("ignores records that arrive after the state has left preparing", async () => {
    const game = await controller();
    const run = game.play();
    const channel = channelOf(bridge, "play");
    emit(bridge, "game-exited", 1);
    channel.onmessage(downloading);
    channel.onmessage(launching);
    expect(game.state).toEqual({ kind: "idle", exitCode: 1 });
    answer("play").resolve(null);
    await run;
    channel.onmessage(launching);
    expect(game.state).toEqual({ kind: "idle", exitCode: 1 });
  });

  it("ignores a late record of an earlier run", async () => {
    const game = await controller();
    const first = game.checkFiles();
    const earlier = channelOf(bridge, "prepare_game");
    answer("prepare_game").reject({ code: "download_corrupted" });
    await first;
    void game.play();
    earlier.onmessage(launching);
    earlier.onmessage(downloading);
    expect(game.state).toEqual({ kind: "preparing" });
  });
});

describe("a failed run", () => {
  it.each([
    ["install_cancelled", { kind: "idle" }],
    ["game_running", { kind: "running" }],
    ["unauthorized", { kind: "idle" }],
    ["disk_space_low", { kind: "idle", error: "disk_space_low", errorDetails: { neededBytes: 5, freeBytes: 1 } }],
    ["launch_failed", { kind: "idle", error: "launch_failed", errorDetails: {} }],
  ])("%s", async (code, state) => {
    const game = await controller();
    const run = game.play();
    answer("play").reject(code === "disk_space_low" ? { code, details: { neededBytes: 5, freeBytes: 1 } } : { code });
    await run;
    expect(game.state).toEqual(state);
    // The run has ended: another one may start.
    void game.play();
    expect(commandsOf(bridge).filter((c) => c === "play")).toHaveLength(2);
  });

  it("keeps the exit event's state on game_running after an exit", async () => {
    const game = await controller();
    const run = game.play();
    emit(bridge, "game-exited", null);
    answer("play").reject({ code: "game_running" });
    await run;
    expect(game.state).toEqual({ kind: "idle", exitCode: null });
  });

  it("reads a rejection without a code as unexpected", async () => {
    const game = await controller();
    const run = game.play();
    answer("play").reject("missing argument onProgress");
    await run;
    expect(game.state).toEqual({ kind: "idle", error: "unexpected", errorDetails: {} });
  });
});

describe("pause, resume and cancel", () => {
  it("pauses at once and turns back when pause_install fails", async () => {
    const game = await controller();
    void game.play();
    const pausing = game.pause();
    expect(game.state).toMatchObject({ kind: "preparing", paused: true });
    expect(bridge.invocations.at(-1)!.args).toEqual({ paused: true });
    answer("pause_install").reject({ code: "unexpected" });
    await pausing;
    expect(game.state).toMatchObject({ kind: "preparing", paused: false });
  });

  it("cancels: flags the state and ends idle without a message", async () => {
    const game = await controller();
    const run = game.play();
    channelOf(bridge, "play").onmessage(downloading);
    game.cancel();
    expect(game.state).toEqual({ kind: "preparing", progress: downloading, cancelling: true });
    answer("cancel_install").reject({ code: "unexpected" }); // ignored
    answer("play").reject({ code: "install_cancelled" });
    await run;
    expect(game.state).toEqual({ kind: "idle" });
  });

  it("sends pause and cancel even when nothing prepares", async () => {
    const game = await controller();
    game.cancel();
    void game.resume();
    expect(commandsOf(bridge)).toEqual(["cancel_install", "pause_install"]);
    expect(game.state).toEqual({ kind: "idle" });
  });
});

describe("the exit subscription", () => {
  it("sets idle with the code from any state", async () => {
    const game = await controller();
    emit(bridge, "game-exited", 0);
    expect(game.state).toEqual({ kind: "idle", exitCode: 0 });
  });

  it("ends when the controller goes away, even when it completes later", async () => {
    const late = deferred<() => Promise<void>>();
    const stop = vi.fn(async () => undefined);
    bridge.listen = () => late.promise;
    const game = new GameController(endSessionOn);
    game.dispose();
    late.resolve(stop);
    await settle();
    expect(stop).toHaveBeenCalledOnce();
  });
});
