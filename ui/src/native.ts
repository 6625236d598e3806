// The page's one gateway to the launcher's commands. Every operation invokes exactly one command
// and fails only with a NativeError.

import { channel, invoke, listen } from "./shell";

export type Details = Record<string, number>;

export class NativeError extends Error {
  override readonly name = "NativeError";
  readonly code: string;
  readonly details: Details;

  constructor(code: string, details: Details = {}) {
    super(`Launcher command failed: ${code}`);
    this.code = code;
    this.details = details;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

// The page-side form of whatever a command was rejected with: an Error record, a plain message of
// the shell (no code), or anything else.
export function toNativeError(rejected: unknown): NativeError {
  const code = isObject(rejected) && typeof rejected.code === "string" ? rejected.code : "unexpected";
  const details = isObject(rejected) && isObject(rejected.details) ? (rejected.details as Details) : {};
  return new NativeError(code, details);
}

export function errorCode(failure: unknown): string {
  return failure instanceof NativeError ? failure.code : "unexpected";
}

export function errorDetails(failure: unknown): Details {
  return failure instanceof NativeError ? failure.details : {};
}

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await invoke(command, args)) as T;
  } catch (rejected) {
    throw toNativeError(rejected);
  }
}

export type Channel = "stable" | "beta";

export interface ApiRequest {
  method: string;
  path: string;
  headers: [string, string][];
  body?: string;
}

export interface ApiResponse {
  status: number;
  headers: [string, string][];
  body: string;
}

export interface CrashFile {
  name: string;
  size: number;
}

export interface UpdateInfo {
  version: string;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

// Records of the installation progress; their fields belong to the game panel.
export type Progress = Record<string, unknown>;
export interface SystemCheck {
  memoryMb: number | null;
  lowMemory: boolean;
  osOutdated: boolean;
}
export type ProgressHandler = (record: Progress) => void;

export type ProgressChannel<T> = ReturnType<typeof channel<T>>;

export function progressChannel<T>(handler: (record: T) => void): ProgressChannel<T> {
  return channel(handler);
}

export const restoreSession = () => call<boolean>("restore_session");
export const signIn = (locale: string) => call<null>("sign_in", { locale });
export const cancelSignIn = () => call<null>("cancel_sign_in");
export const signOut = () => call<null>("sign_out");
export const openSite = (path: string) => call<null>("open_site", { path });
export const apiRequest = (request: ApiRequest) => call<ApiResponse>("api_request", { request });
export const prepareGame = (channel: Channel, fullCheck: boolean, handler: ProgressHandler) =>
  call<unknown>("prepare_game", { channel, fullCheck, onProgress: progressChannel(handler) });
export const play = (channel: Channel, handler: ProgressHandler) =>
  call<unknown>("play", { channel, onProgress: progressChannel(handler) });
export const cancelInstall = () => call<null>("cancel_install");
export const pauseInstall = (paused: boolean) => call<null>("pause_install", { paused });
export const setDownloadLimit = (bytesPerSecond: number | null) => call<null>("set_download_limit", { bytesPerSecond });
export const systemCheck = () => call<SystemCheck>("system_check");
export const crashReportFiles = () => call<CrashFile[] | null>("crash_report_files");
export const sendCrashReport = (comment: string | null) => call<string>("send_crash_report", { comment });
export const discardCrashReport = () => call<null>("discard_crash_report");
export const checkUpdate = () => call<UpdateInfo | null>("check_update");
export const installUpdate = (version: string, onProgress: ProgressChannel<UpdateProgress>) =>
  call<null>("install_update", { version, onProgress });

// Subscribes to "game-exited" (exit code or null); answers the operation that ends it.
export async function onGameExited(handler: (code: number | null) => void): Promise<() => Promise<void>> {
  let stop: () => Promise<void>;
  try {
    stop = await listen("game-exited", (event) => handler(event.payload as number | null));
  } catch (rejected) {
    throw toNativeError(rejected);
  }
  return async () => {
    try {
      await stop();
    } catch (rejected) {
      throw toNativeError(rejected);
    }
  };
}
