// The game controller: one for the whole page, so that a running preparation or game keeps its
// state while the account card comes and goes.

import * as native from "../native";
import { errorCode, errorDetails, type ProgressHandler } from "../native";
import { IDLE, type GameState, type Progress } from "./state";

// The release channel the page plays and verifies.
export const CHANNEL: native.Channel = "stable";

export type EndSessionOn = (code: string) => Promise<boolean>;

export interface GameBridge {
  play: (channel: native.Channel, handler: ProgressHandler) => Promise<unknown>;
  prepareGame: (channel: native.Channel, fullCheck: boolean, handler: ProgressHandler) => Promise<unknown>;
  cancelInstall: () => Promise<unknown>;
  pauseInstall: (paused: boolean) => Promise<unknown>;
  onGameExited: (handler: (code: number | null) => void) => Promise<() => Promise<void>>;
}

export class GameController {
  private current: GameState = IDLE;
  private readonly listeners = new Set<() => void>();
  private busy = false;
  private exited = false;
  // Each run's progress handler keeps its number, so that records of an earlier run are ignored.
  private run = 0;
  private disposed = false;
  private stopListening: (() => Promise<void>) | undefined;

  constructor(
    private readonly endSessionOn: EndSessionOn,
    private readonly bridge: GameBridge = native,
  ) {
    bridge.onGameExited((code) => this.gameExited(code)).then(
      (stop) => {
        if (this.disposed) void stop().catch(() => undefined);
        else this.stopListening = stop;
      },
      () => undefined,
    );
  }

  get state(): GameState {
    return this.current;
  }

  readonly getState = (): GameState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  dispose(): void {
    this.disposed = true;
    const stop = this.stopListening;
    this.stopListening = undefined;
    if (stop) void stop().catch(() => undefined);
  }

  readonly play = (): Promise<void> =>
    this.start(async (handler) => {
      await this.bridge.play(CHANNEL, handler);
      // A game that already ended has left the idle state with its exit code.
      if (!this.exited) this.set({ kind: "running" });
    });

  readonly checkFiles = (): Promise<void> =>
    this.start(async (handler) => {
      await this.bridge.prepareGame(CHANNEL, true, handler);
      this.set({ kind: "idle", checked: true });
    });

  readonly cancel = (): void => {
    const state = this.current;
    if (state.kind === "preparing") this.set({ ...state, cancelling: true });
    this.bridge.cancelInstall().catch(() => undefined);
  };

  readonly pause = (): Promise<void> => this.setPaused(true);
  readonly resume = (): Promise<void> => this.setPaused(false);

  private set(state: GameState): void {
    this.current = state;
    for (const listener of [...this.listeners]) listener();
  }

  private gameExited(code: number | null): void {
    this.exited = true;
    this.set({ kind: "idle", exitCode: typeof code === "number" ? code : null });
  }

  private async setPaused(paused: boolean): Promise<void> {
    const apply = (value: boolean) => {
      const state = this.current;
      if (state.kind === "preparing") this.set({ ...state, paused: value });
    };
    apply(paused);
    try {
      await this.bridge.pauseInstall(paused);
    } catch {
      apply(!paused);
    }
  }

  private progressHandler(run: number): ProgressHandler {
    return (record) => {
      // Only the run that is still preparing takes its records: a late "launching" or progress
      // record never brings back a state the panel has left.
      const state = this.current;
      if (run !== this.run || state.kind !== "preparing") return;
      const progress = record as unknown as Progress;
      if (progress.phase === "launching") this.set({ kind: "launching" });
      else this.set({ ...state, progress });
    };
  }

  private async start(task: (handler: ProgressHandler) => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.exited = false;
    const run = ++this.run;
    this.set({ kind: "preparing" });
    try {
      await task(this.progressHandler(run));
    } catch (failure) {
      await this.failed(failure);
    } finally {
      this.busy = false;
    }
  }

  private async failed(failure: unknown): Promise<void> {
    const code = errorCode(failure);
    if (code === "install_cancelled") return this.set(IDLE);
    // After an exit event the idle state it set, with its exit code, stays.
    if (code === "game_running") return this.exited ? undefined : this.set({ kind: "running" });
    if (await this.endSessionOn(code)) return this.set(IDLE);
    this.set({ kind: "idle", error: code, errorDetails: errorDetails(failure) });
  }
}
