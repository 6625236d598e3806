import type { Details } from "../native";

export type Phase = "checking" | "downloading" | "extracting" | "cleaning" | "launching";

// One record of the preparation's progress channel.
export interface Progress {
  phase: Phase | string;
  doneFiles: number;
  totalFiles: number;
  doneBytes: number;
  totalBytes: number;
}

export type GameState =
  | { kind: "idle"; error?: string; errorDetails?: Details; checked?: true; exitCode?: number | null }
  | { kind: "preparing"; progress?: Progress; paused?: boolean; cancelling?: true }
  | { kind: "launching" }
  | { kind: "running" };

export const IDLE: GameState = { kind: "idle" };

// The game counts as crashed after a run that ended with an exit code other than 0, or with an
// unknown one.
export function crashed(state: GameState): boolean {
  return state.kind === "idle" && state.exitCode !== undefined && state.exitCode !== 0;
}
