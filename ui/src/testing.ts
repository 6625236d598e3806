// A stand-in for the shell's script bridge in unit tests: it records every invocation and answers
// with what the test arranged.

import type { ShellBridge, ShellChannel, ShellEvent } from "./shell";

export interface Invocation {
  command: string;
  args: Record<string, unknown>;
}

let nextChannel = 1;

class FakeChannel<T> implements ShellChannel<T> {
  readonly id = nextChannel++;
  constructor(public onmessage: (message: T) => void = () => undefined) {}
}

export class FakeBridge implements ShellBridge {
  readonly invocations: Invocation[] = [];
  readonly listeners = new Map<string, (event: ShellEvent) => void>();
  unlistened: string[] = [];
  answer: (invocation: Invocation) => Promise<unknown> = () => Promise.resolve(null);

  readonly Channel = FakeChannel as ShellBridge["Channel"];

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const invocation = { command, args };
    this.invocations.push(invocation);
    return this.answer(invocation);
  }

  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<void>> {
    this.listeners.set(event, handler);
    return Promise.resolve(async () => {
      this.unlistened.push(event);
    });
  }

  version(): Promise<string> {
    return Promise.resolve("0.2.0");
  }

  install(): this {
    globalThis.__QUILLMOR__ = this;
    return this;
  }
}

export function removeBridge(): void {
  globalThis.__QUILLMOR__ = undefined;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every promise callback that is already due run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

// The progress channel the page handed to the latest call of `command`.
export function channelOf(bridge: FakeBridge, command: string): ShellChannel<unknown> {
  const call = bridge.invocations.filter((i) => i.command === command).at(-1);
  if (!call) throw new Error(`no ${command} call`);
  return call.args.onProgress as ShellChannel<unknown>;
}

export function emit(bridge: FakeBridge, event: string, payload: unknown): void {
  const handler = bridge.listeners.get(event);
  if (!handler) throw new Error(`nobody listens to ${event}`);
  handler({ event, payload });
}

export const commandsOf = (bridge: FakeBridge) => bridge.invocations.map((i) => i.command);
