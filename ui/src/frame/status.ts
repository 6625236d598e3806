// The public launcher status, read through the proxy at start and every minute.

import { api as defaultApi, problemOf, type ApiClient, type Problem } from "../api";

export const STATUS_POLL_INTERVAL_MS = 60_000;

export interface LauncherStatus {
  maintenance: { active: boolean; until?: string; message?: { ru?: string; en?: string } };
  playersOnline?: number;
  minLauncherVersion?: string;
  latestLauncherVersion?: string;
}

export interface StatusState {
  status?: LauncherStatus;
  problem?: Problem;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

// The parts of an answer the page uses. Missing or mistyped parts are left out, so that a strange
// answer neither fails the page nor blocks Play.
export function readStatus(body: unknown): LauncherStatus {
  const answer = isObject(body) ? body : {};
  const maintenance = isObject(answer.maintenance) ? answer.maintenance : {};
  const status: LauncherStatus = { maintenance: { active: maintenance.active === true } };
  const until = text(maintenance.until);
  if (until !== undefined) status.maintenance.until = until;
  if (isObject(maintenance.message)) {
    const message: { ru?: string; en?: string } = {};
    const ru = text(maintenance.message.ru);
    const en = text(maintenance.message.en);
    if (ru !== undefined) message.ru = ru;
    if (en !== undefined) message.en = en;
    status.maintenance.message = message;
  }
  if (typeof answer.playersOnline === "number" && Number.isFinite(answer.playersOnline)) status.playersOnline = answer.playersOnline;
  const min = text(answer.minLauncherVersion);
  const latest = text(answer.latestLauncherVersion);
  if (min !== undefined) status.minLauncherVersion = min;
  if (latest !== undefined) status.latestLauncherVersion = latest;
  return status;
}

export class StatusPoller {
  private current: StatusState = {};
  private readonly listeners = new Set<() => void>();
  private timer: ReturnType<typeof setInterval> | undefined;
  private polls = 0;
  // The newest poll whose answer is applied; an older poll that answers later is dropped.
  private applied = 0;
  private stopped = false;

  constructor(private readonly api: ApiClient = defaultApi) {}

  readonly getState = (): StatusState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(state: StatusState): void {
    this.current = state;
    for (const listener of [...this.listeners]) listener();
  }

  start(): void {
    if (this.timer !== undefined) return;
    this.stopped = false;
    void this.poll();
    this.timer = setInterval(() => void this.poll(), STATUS_POLL_INTERVAL_MS);
  }

  stop(): void {
    this.stopped = true;
    clearInterval(this.timer);
    this.timer = undefined;
  }

  readonly poll = async (): Promise<void> => {
    const poll = ++this.polls;
    let next: StatusState;
    try {
      next = { status: readStatus(await this.api.get<unknown>("/launcher/status", { channel: "stable" })) };
    } catch (failure) {
      next = { ...(this.current.status ? { status: this.current.status } : {}), problem: problemOf(failure) };
    }
    if (this.stopped || poll <= this.applied) return;
    this.applied = poll;
    if (next.problem !== undefined && this.current.status !== undefined) next.status = this.current.status;
    this.set(next);
  };
}
