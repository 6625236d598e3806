import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeBridge, commandsOf, deferred, removeBridge, settle, type Deferred, type Invocation } from "../testing";
import { SessionController } from "./controller";

const ACCOUNT = { email: "a@example.test", emailVerified: true, accessLevel: "alpha", locale: "ru", extra: 1 };
const json = (status: number, body?: unknown) => ({
  status,
  headers: [["content-type", "application/json"]],
  body: body === undefined ? "" : JSON.stringify(body),
});

let bridge: FakeBridge;
let answers: Record<string, (invocation: Invocation) => Promise<unknown>>;
let meAnswers: Deferred<unknown>[];

beforeEach(() => {
  bridge = new FakeBridge().install();
  meAnswers = [];
  answers = {
    restore_session: async () => true,
    api_request: () => {
      const d = deferred();
      meAnswers.push(d);
      return d.promise;
    },
  };
  bridge.answer = (invocation) => (answers[invocation.command] ?? (async () => null))(invocation);
});
afterEach(removeBridge);

async function answerMe(index: number, response: unknown) {
  meAnswers[index]!.resolve(response);
  await settle();
  await settle();
}

describe("restore", () => {
  it("signs in with the stored session's account", async () => {
    const session = new SessionController();
    const restoring = session.restore();
    expect(session.state).toEqual({ kind: "restoring" });
    await settle();
    expect(bridge.invocations[1]!.args).toMatchObject({ request: { method: "GET", path: "/me" } });
    await answerMe(0, json(200, ACCOUNT));
    await restoring;
    expect(session.state).toEqual({
      kind: "signedIn",
      account: { email: "a@example.test", emailVerified: true, accessLevel: "alpha", locale: "ru" },
    });
  });

  it.each([
    ["no stored session", async () => false, { kind: "signedOut" }],
    ["keychain_unavailable", async () => Promise.reject({ code: "keychain_unavailable" }), { kind: "signedOut", error: "keychain_unavailable", canRetry: true }],
    ["invalid_grant", async () => Promise.reject({ code: "invalid_grant" }), { kind: "signedOut", error: "invalid_grant" }],
  ])("%s", async (_, restore, state) => {
    answers.restore_session = restore;
    const session = new SessionController();
    await session.restore();
    expect(session.state).toEqual(state);
  });

  it.each([
    ["a 401 without a body code", json(401), "invalid_grant"],
    ["a banned account", json(403, { code: "banned" }), "banned"],
    ["a deleted account", json(410, { code: "account_deleted" }), "account_deleted"],
  ])("ends the session on %s", async (_, response, error) => {
    const session = new SessionController();
    const restoring = session.restore();
    await settle();
    await answerMe(0, response);
    await restoring;
    expect(commandsOf(bridge)).toEqual(["restore_session", "api_request", "sign_out"]);
    expect(session.state).toEqual({ kind: "signedOut", error });
  });

  it.each([
    ["an empty success", json(200)],
    ["a 204", { status: 204, headers: [], body: "" }],
    ["a success without an account", json(200, { ok: true })],
  ])("reads %s of /me as unexpected", async (_, response) => {
    const session = new SessionController();
    const restoring = session.restore();
    await settle();
    await answerMe(0, response);
    await restoring;
    expect(session.state).toEqual({ kind: "signedOut", error: "unexpected", canRetry: true });
  });

  it("offers Retry after a network failure of /me", async () => {
    const session = new SessionController();
    const restoring = session.restore();
    await settle();
    meAnswers[0]!.reject({ code: "network_error" });
    await restoring;
    expect(session.state).toEqual({ kind: "signedOut", error: "network_error", canRetry: true });
  });
});

describe("sign-in", () => {
  it("returns to the plain card when cancelled, and shows other failures without Retry", async () => {
    const signing = deferred();
    answers.sign_in = () => signing.promise;
    const session = new SessionController();
    const first = session.signIn("en");
    expect(session.state).toEqual({ kind: "signingIn" });
    expect(bridge.invocations[0]!.args).toEqual({ locale: "en" });
    session.cancelSignIn();
    signing.reject({ code: "sign_in_cancelled" });
    await first;
    expect(session.state).toEqual({ kind: "signedOut" });
    answers.sign_in = async () => Promise.reject({ code: "sign_in_timeout" });
    await session.signIn("ru");
    expect(session.state).toEqual({ kind: "signedOut", error: "sign_in_timeout" });
  });

  it("loads the account after success", async () => {
    const session = new SessionController();
    const signing = session.signIn("en");
    await settle();
    await answerMe(0, json(200, ACCOUNT));
    await signing;
    expect(session.state.kind).toBe("signedIn");
  });
});

describe("outcomes that arrive late", () => {
  it("drops a /me answer that arrives after sign-out", async () => {
    const session = new SessionController();
    const restoring = session.restore();
    await settle();
    await session.signOut();
    await answerMe(0, json(200, ACCOUNT));
    await restoring;
    expect(session.state).toEqual({ kind: "signedOut" });
  });

  it("drops a focus refresh that answers after a newer one", async () => {
    const session = new SessionController();
    const restoring = session.restore();
    await settle();
    await answerMe(0, json(200, ACCOUNT));
    await restoring;
    session.refresh();
    session.refresh();
    await settle();
    await answerMe(2, json(200, { ...ACCOUNT, emailVerified: false }));
    await answerMe(1, json(200, { ...ACCOUNT, accessLevel: "none" }));
    expect(session.state).toMatchObject({ kind: "signedIn", account: { emailVerified: false, accessLevel: "alpha" } });
  });

  it("leaves the card as it is when a focus refresh fails", async () => {
    const session = new SessionController();
    const restoring = session.restore();
    await settle();
    await answerMe(0, json(200, ACCOUNT));
    await restoring;
    const before = session.state;
    session.refresh();
    await settle();
    meAnswers[1]!.reject({ code: "network_error" });
    await settle();
    await settle();
    expect(session.state).toBe(before);
  });
});

describe("sign-out and the end of a session", () => {
  it("is signed out even when sign_out fails", async () => {
    answers.sign_out = async () => Promise.reject({ code: "keychain_unavailable" });
    const session = new SessionController();
    await session.signOut();
    expect(session.state).toEqual({ kind: "signedOut", error: "keychain_unavailable" });
  });

  it.each([
    ["unauthorized", true, "invalid_grant"],
    ["banned", true, "banned"],
    ["account_deleted", true, "account_deleted"],
    ["network_error", false, undefined],
    ["no_access", false, undefined],
  ])("%s ends the session: %s", async (code, ends, error) => {
    const session = new SessionController();
    expect(await session.endSessionOn(code)).toBe(ends);
    if (ends) {
      expect(commandsOf(bridge)).toEqual(["sign_out"]);
      expect(session.state).toEqual({ kind: "signedOut", error });
    } else {
      expect(commandsOf(bridge)).toEqual([]);
      expect(session.state).toEqual({ kind: "restoring" });
    }
  });
});
