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
