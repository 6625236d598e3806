// The session controller: one for the page's whole life. It restores a stored session, drives the
// browser sign-in and the sign-out, reads the account from "/me" and ends the session when any
// part of the page meets a code that means the account can no longer play.

import { api as defaultApi, apiErrorCode, type ApiClient } from "../api";
import * as native from "../native";
import { errorCode } from "../native";

export interface Account {
  email: string;
  emailVerified: boolean;
  accessLevel: string;
  locale: string;
}

export type SessionState =
  | { kind: "restoring" }
  | { kind: "signedOut"; error?: string; canRetry?: true }
  | { kind: "signingIn" }
  | { kind: "signedIn"; account: Account };

export interface SessionBridge {
  restoreSession: () => Promise<boolean>;
  signIn: (locale: string) => Promise<unknown>;
  cancelSignIn: () => Promise<unknown>;
  signOut: () => Promise<unknown>;
}

const ENDING_CODES = new Set(["unauthorized", "banned", "account_deleted"]);

class NoAccount extends Error {}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The account in a "/me" answer. An answer without one (an empty success) is no account: it is
// read as a failure, never as a signed-in card without an account.
export function readAccount(body: unknown): Account {
  if (!isObject(body) || typeof body.email !== "string") throw new NoAccount("no account in the /me answer");
  return {
    email: body.email,
    emailVerified: body.emailVerified === true,
    accessLevel: typeof body.accessLevel === "string" ? body.accessLevel : "none",
    locale: typeof body.locale === "string" ? body.locale : "",
  };
}

export class SessionController {
  private current: SessionState = { kind: "restoring" };
  private readonly listeners = new Set<() => void>();
  private generation = 0;
  // Every "/me" load has its number; only the latest one started may apply its outcome.
  private loads = 0;

  constructor(
    private readonly bridge: SessionBridge = native,
    private readonly api: ApiClient = defaultApi,
  ) {}

  get state(): SessionState {
    return this.current;
  }

  readonly getState = (): SessionState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(state: SessionState): void {
    this.current = state;
    for (const listener of [...this.listeners]) listener();
  }

  readonly restore = async (): Promise<void> => {
    const g = ++this.generation;
    this.set({ kind: "restoring" });
    let stored: boolean;
    try {
      stored = await this.bridge.restoreSession();
    } catch (failure) {
      if (this.generation !== g) return;
      const code = errorCode(failure);
      return this.set(code === "invalid_grant" ? { kind: "signedOut", error: code } : { kind: "signedOut", error: code, canRetry: true });
    }
    if (this.generation !== g) return;
    if (stored) await this.loadAccount(g, false);
    else this.set({ kind: "signedOut" });
  };

  readonly signIn = async (locale: string): Promise<void> => {
    const g = ++this.generation;
    this.set({ kind: "signingIn" });
    try {
      await this.bridge.signIn(locale);
    } catch (failure) {
      if (this.generation !== g) return;
      const code = errorCode(failure);
      return this.set(code === "sign_in_cancelled" ? { kind: "signedOut" } : { kind: "signedOut", error: code });
    }
    if (this.generation === g) await this.loadAccount(g, false);
  };

  readonly cancelSignIn = (): void => {
    this.bridge.cancelSignIn().catch(() => undefined);
  };

  readonly signOut = async (): Promise<void> => {
    ++this.generation;
    try {
      await this.bridge.signOut();
      this.set({ kind: "signedOut" });
    } catch (failure) {
      this.set({ kind: "signedOut", error: errorCode(failure) });
    }
  };

  readonly endSessionOn = async (code: string): Promise<boolean> => {
    if (!ENDING_CODES.has(code)) return false;
    ++this.generation;
    // The native side forgets the tokens before the card offers a new sign-in.
    await this.bridge.signOut().catch(() => undefined);
    this.set({ kind: "signedOut", error: code === "unauthorized" ? "invalid_grant" : code });
    return true;
  };

  // When the window regains the focus: a verified e-mail or a new access level shows up.
  readonly refresh = (): void => {
    if (this.current.kind === "signedIn") void this.loadAccount(this.generation, true);
  };

  private async loadAccount(g: number, quiet: boolean): Promise<void> {
    const load = ++this.loads;
    const current = () => this.generation === g && this.loads === load;
    let account: Account;
    try {
      account = readAccount(await this.api.get<unknown>("/me"));
    } catch (failure) {
      if (!current()) return;
      const code = failure instanceof NoAccount ? "unexpected" : apiErrorCode(failure);
      const ended = await this.endSessionOn(code);
      if (!ended && !quiet && this.generation === g) this.set({ kind: "signedOut", error: code, canRetry: true });
      return;
    }
    if (current()) this.set({ kind: "signedIn", account });
  }
}
