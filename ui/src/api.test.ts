import { describe, expect, it } from "vitest";
import {
  ApiRequestError,
  apiErrorCode,
  buildProblem,
  createApiClient,
  nativeFetch,
  problemOf,
  type ApiRequestSender,
} from "./api";
import { NativeError, type ApiRequest, type ApiResponse } from "./native";

function responseWith(status: number, headers: [string, string][] = []): Response {
  return new Response(null, { status, headers });
}

describe("problem records", () => {
  it.each([
    [
      "a code with field errors, dropping malformed entries",
      { code: "banned", errors: [{ field: "email", code: "required" }, 5] },
      400,
      [],
      { code: "banned", status: 400, fieldErrors: [{ field: "email", code: "required" }] },
    ],
    ["an OAuth error", { error: "invalid_grant" }, 400, [], { code: "invalid_grant", status: 400, fieldErrors: [] }],
    [
      "an empty 429 with Retry-After 30",
      undefined,
      429,
      [["Retry-After", "30"]],
      { code: "rate_limited", status: 429, fieldErrors: [], retryAfterSeconds: 30 },
    ],
    ["a Retry-After of 0", undefined, 429, [["Retry-After", "0"]], { code: "rate_limited", status: 429, fieldErrors: [] }],
    [
      "a Retry-After date",
      undefined,
      503,
      [["Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"]],
      { code: "unexpected", status: 503, fieldErrors: [] },
    ],
    ["a 401 without a usable code", { code: "" }, 401, [], { code: "unauthorized", status: 401, fieldErrors: [] }],
    ["a text body", "Bad Gateway", 502, [], { code: "unexpected", status: 502, fieldErrors: [] }],
    [
      "a challenge beside the code",
      { code: "challenge_required", challenge: "abc", errors: "nope" },
      403,
      [],
      { code: "challenge_required", status: 403, fieldErrors: [], challenge: "abc" },
    ],
    ["an empty challenge", { code: "x", challenge: "" }, 403, [], { code: "x", status: 403, fieldErrors: [] }],
    ["code wins over error", { code: "a", error: "b" }, 400, [], { code: "a", status: 400, fieldErrors: [] }],
  ] as [string, unknown, number, [string, string][], object][])("%s", (_, body, status, headers, expected) => {
    expect(buildProblem(body, responseWith(status, headers))).toEqual(expected);
  });

  it("without a response the code is network_error with status 0", () => {
    expect(buildProblem(undefined)).toEqual({ code: "network_error", status: 0, fieldErrors: [] });
  });

  it("anything but an ApiRequestError reads as unexpected", () => {
    expect(problemOf(new Error("x"))).toEqual({ code: "unexpected", status: 0, fieldErrors: [] });
    expect(apiErrorCode("x")).toBe("unexpected");
  });

  it("reads as an API failure", () => {
    const error = new ApiRequestError({ code: "banned", status: 403, fieldErrors: [] });
    expect(error.name).toBe("ApiRequestError");
    expect(error.message).toBe("API error: banned (403)");
  });
});

// A real client and adapter over a recording stand-in for the `api_request` command.
function harness(answer: (request: ApiRequest) => Promise<ApiResponse>) {
  const sent: ApiRequest[] = [];
  const send: ApiRequestSender = (request) => {
    sent.push(request);
    return answer(request);
  };
  return { sent, client: createApiClient(nativeFetch(send)) };
}

const ok = (body = "{}"): Promise<ApiResponse> => Promise.resolve({ status: 200, headers: [], body });

describe("requests handed to api_request", () => {
  it("a GET carries only path and query, no body and no X-Requested-With", async () => {
    const { sent, client } = harness(() => ok('{"open":true}'));
    await expect(client.get("/launcher/status", { channel: "stable" })).resolves.toEqual({ open: true });
    expect(sent).toEqual([{ method: "GET", path: "/launcher/status?channel=stable", headers: [] }]);
  });

  it("query parameters are URI-component encoded and joined by &", async () => {
    const { sent, client } = harness(() => ok());
    await client.get("/search", { q: "a b&c", "x/y": 1 });
    expect(sent[0]!.path).toBe("/search?q=a%20b%26c&x%2Fy=1");
  });

  it("a POST carries X-Requested-With: quillmor in lower case, and its body", async () => {
    const { sent, client } = harness(() => ok());
    await client.request("POST", "/game/launch", { body: { a: 1 } });
    expect(sent[0]!.method).toBe("POST");
    expect(sent[0]!.headers).toContainEqual(["x-requested-with", "quillmor"]);
    expect(sent[0]!.body).toBe('{"a":1}');
  });

  it("an empty body is sent as no body", async () => {
    const { sent, client } = harness(() => ok());
    await client.request("DELETE", "/me/devices/1");
    expect(sent[0]).not.toHaveProperty("body");
    expect(sent[0]!.headers).toEqual([["x-requested-with", "quillmor"]]);
  });

  it("a refused api_request fails like a network failure and keeps the refusal's code", async () => {
    const { client } = harness(() => Promise.reject(new NativeError("forbidden_path")));
    const failure = await client.get("/oauth/token").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiRequestError);
    expect(problemOf(failure)).toEqual({ code: "network_error", status: 0, fieldErrors: [] });
    expect(apiErrorCode(failure)).toBe("forbidden_path");
    const cause = (failure as Error).cause as Error;
    expect(cause).toBeInstanceOf(TypeError);
    expect(cause.message).toBe("Failed to fetch");
    expect(cause.cause).toBeInstanceOf(NativeError);
  });
});

describe("reading answers", () => {
  it.each([
    ["204", 204, "ignored", [], "GET", undefined],
    ["205", 205, "ignored", [], "GET", undefined],
    ["200 with an empty body", 200, "", [], "GET", undefined],
    ["200 empty whose Content-Length counted a removed byte-order mark", 200, "", [["content-length", "3"]], "GET", undefined],
    ["200 empty, Content-Length 0 and chunked", 200, "", [["content-length", "0"], ["transfer-encoding", "chunked"]], "GET", undefined],
    ["200 with Content-Length 0 ignores the body", 200, "{", [["content-length", "0"]], "GET", undefined],
    ["200 with JSON", 200, '{"id":"u1"}', [], "GET", { id: "u1" }],
    ["a HEAD request", 200, "not json", [], "HEAD", undefined],
  ] as [string, number, string, [string, string][], string, unknown][])(
    "%s gives its data",
    async (_, status, body, headers, method, expected) => {
      const { client } = harness(() => Promise.resolve({ status, headers, body }));
      await expect(client.request(method, "/me")).resolves.toEqual(expected);
    },
  );

  it.each([
    ["a text error body", 400, "oops", [], { code: "unexpected", status: 400, fieldErrors: [] }],
    ["an empty 401", 401, "", [], { code: "unauthorized", status: 401, fieldErrors: [] }],
    ["a JSON error body", 403, '{"code":"banned"}', [], { code: "banned", status: 403, fieldErrors: [] }],
    ["a 304", 304, "ignored", [], { code: "unexpected", status: 304, fieldErrors: [] }],
    [
      "an empty 429 with Content-Length 0",
      429,
      "",
      [["content-length", "0"], ["retry-after", "30"]],
      { code: "rate_limited", status: 429, fieldErrors: [], retryAfterSeconds: 30 },
    ],
    ["a success that is not JSON", 200, "<html>", [], { code: "network_error", status: 0, fieldErrors: [] }],
    // Statuses a Response cannot be built with keep their real value.
    ["a status above 599", 600, '{"code":"odd"}', [["retry-after", "5"]], { code: "odd", status: 600, fieldErrors: [], retryAfterSeconds: 5 }],
    ["a 1xx status", 103, "", [], { code: "unexpected", status: 103, fieldErrors: [] }],
  ] as [string, number, string, [string, string][], object][])("%s fails with its problem", async (_, status, body, headers, problem) => {
    const { client } = harness(() => Promise.resolve({ status, headers, body }));
    const failure = await client.get("/me").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiRequestError);
    expect(problemOf(failure)).toEqual(problem);
  });

  it("a success that is not JSON keeps the parse failure as its cause", async () => {
    const { client } = harness(() => ok("<html>"));
    const failure = (await client.get("/me").catch((e: unknown) => e)) as Error;
    expect(failure.cause).toBeInstanceOf(SyntaxError);
    expect(apiErrorCode(failure)).toBe("network_error");
  });
});
