// The desktop shell's script bridge as the page sees it. The shell injects it into the top frame
// before any page script runs; in a plain browser it is absent.

export interface ShellChannel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
}

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new <T>(onmessage?: (message: T) => void) => ShellChannel<T>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<void>>;
  version(): Promise<string>;
}

declare global {
  // eslint-disable-next-line no-var
  var __QUILLMOR__: ShellBridge | undefined;
}

export function shellBridge(): ShellBridge | undefined {
  return globalThis.__QUILLMOR__;
}

export function isInsideShell(): boolean {
  return shellBridge() !== undefined;
}

function missingShell(): Promise<never> {
  return Promise.reject(new Error("not running inside the launcher"));
}

export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = shellBridge();
  return bridge ? bridge.invoke(command, args) : missingShell();
}

// A progress channel for a command argument; records reach `handler` in the order sent.
export function channel<T>(handler: (message: T) => void): ShellChannel<T> | { onmessage: (message: T) => void } {
  const bridge = shellBridge();
  // Outside the shell every command fails anyway; a plain object keeps the argument shape.
  return bridge ? new bridge.Channel<T>(handler) : { onmessage: handler };
}

export function listen(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<void>> {
  const bridge = shellBridge();
  return bridge ? bridge.listen(event, handler) : missingShell();
}

export function appVersion(): Promise<string> {
  const bridge = shellBridge();
  return bridge ? bridge.version() : missingShell();
}
