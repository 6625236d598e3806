import { afterEach, describe, expect, it, vi } from "vitest";
import type { ApiClient } from "../api";
import { ApiRequestError } from "../api";
import { deferred, type Deferred } from "../testing";
import { readStatus, STATUS_POLL_INTERVAL_MS, StatusPoller } from "./status";

afterEach(() => vi.useRealTimers());

function fakeApi() {
  const calls: Deferred<unknown>[] = [];
  const queries: unknown[] = [];
  const api: ApiClient = {
    get: <T>(path: string, query?: unknown) => {
      queries.push([path, query]);
      const d = deferred();
      calls.push(d);
      return d.promise as Promise<T>;
    },
    request: () => Promise.reject(new Error("unused")),
  };
  return { api, calls, queries };
}

const problem = (code: string) => new ApiRequestError({ code, status: 503, fieldErrors: [] });

describe("the status poll", () => {
  it("polls at start and every minute, even while a poll is pending", async () => {
    vi.useFakeTimers();
    const { api, calls, queries } = fakeApi();
    const poller = new StatusPoller(api);
    poller.start();
    await vi.advanceTimersByTimeAsync(STATUS_POLL_INTERVAL_MS * 2);
    expect(calls).toHaveLength(3);
    expect(queries[0]).toEqual(["/launcher/status", { channel: "stable" }]);
    poller.stop();
  });

  it("keeps the last status after a failure, and drops a slow answer that a newer one overtook", async () => {
    const { api, calls } = fakeApi();
    const poller = new StatusPoller(api);
    const first = poller.poll();
    const second = poller.poll();
    const third = poller.poll();
    calls[1]!.resolve({ maintenance: { active: true }, playersOnline: 5 });
    await second;
    calls[0]!.resolve({ maintenance: { active: false }, playersOnline: 9 });
    await first;
    expect(poller.getState()).toEqual({ status: { maintenance: { active: true }, playersOnline: 5 } });
    calls[2]!.reject(problem("internal_error"));
    await third;
    expect(poller.getState()).toMatchObject({ status: { playersOnline: 5 }, problem: { code: "internal_error" } });
  });

  it("drops answers after it stopped", async () => {
    const { api, calls } = fakeApi();
    const poller = new StatusPoller(api);
    const poll = poller.poll();
    poller.stop();
    calls[0]!.resolve({ playersOnline: 1 });
    await poll;
    expect(poller.getState()).toEqual({});
  });
});

describe("a status answer", () => {
  it.each([
    [null, { maintenance: { active: false } }],
    [{ maintenance: "yes", minLauncherVersion: 3, latestLauncherVersion: ["0.2.0"] }, { maintenance: { active: false } }],
    [
      { maintenance: { active: true, until: "2030-01-01T10:00:00Z", message: { en: "Back soon", ru: 7 } }, playersOnline: 0, minLauncherVersion: "0.3.0", other: 1 },
      { maintenance: { active: true, until: "2030-01-01T10:00:00Z", message: { en: "Back soon" } }, playersOnline: 0, minLauncherVersion: "0.3.0" },
    ],
  ])("%o reads as %o", (body, status) => {
    expect(readStatus(body)).toEqual(status);
  });
});
