// The launcher's self-update as the page sees it: checked at start and every hour, installed on
// the player's word, with the download's progress.

import * as native from "../native";
import { errorCode, type UpdateInfo, type UpdateProgress } from "../native";

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

export type UpdateState =
  | { kind: "none" }
  | { kind: "available"; version: string }
  | { kind: "installing"; version: string; progress: UpdateProgress | null }
  | { kind: "failed"; version: string; error: string };

export interface UpdateBridge {
  checkUpdate: () => Promise<UpdateInfo | null>;
  installUpdate: (version: string, onProgress: native.ProgressChannel<UpdateProgress>) => Promise<unknown>;
  progressChannel: <T>(handler: (record: T) => void) => native.ProgressChannel<T>;
}

export class UpdateController {
  private current: UpdateState = { kind: "none" };
  private readonly listeners = new Set<() => void>();
  // Each install has its number; records of an install that has ended are dropped.
  private installs = 0;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly bridge: UpdateBridge = native) {}

  get state(): UpdateState {
    return this.current;
  }

  readonly getState = (): UpdateState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(state: UpdateState): void {
    this.current = state;
    for (const listener of [...this.listeners]) listener();
  }

  start(): void {
    if (this.timer !== undefined) return;
    void this.check();
    this.timer = setInterval(() => void this.check(), UPDATE_CHECK_INTERVAL_MS);
  }

  stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  readonly check = async (): Promise<void> => {
    let info: UpdateInfo | null;
    try {
      info = await this.bridge.checkUpdate();
    } catch (failure) {
      console.warn("launcher update check failed:", errorCode(failure));
      return;
    }
    const state = this.current;
    if (state.kind === "installing") return;
    const version = info !== null && typeof info === "object" && typeof info.version === "string" ? info.version : undefined;
    // A failure stays visible until a check answers another version (or none).
    if (state.kind === "failed" && version === state.version) return;
    this.set(version === undefined ? { kind: "none" } : { kind: "available", version });
  };

  readonly install = async (): Promise<void> => {
    const state = this.current;
    if (state.kind !== "available" && state.kind !== "failed") return;
    const { version } = state;
    const install = ++this.installs;
    this.set({ kind: "installing", version, progress: null });
    const channel = this.bridge.progressChannel<UpdateProgress>((progress) => {
      if (this.installs === install && this.current.kind === "installing") this.set({ kind: "installing", version, progress });
    });
    try {
      // On success the launcher restarts itself; the page has nothing more to do.
      await this.bridge.installUpdate(version, channel);
    } catch (failure) {
      if (this.installs === install) {
        this.installs++;
        this.set({ kind: "failed", version, error: errorCode(failure) });
      }
    }
  };
}
