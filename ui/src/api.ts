// The page's web-API client. Requests never touch the network from the page: a fetch adapter
// hands their path, headers and body to the launcher's `api_request` command, which adds the
// session's token and talks to the web API itself.

import { apiRequest as nativeApiRequest, NativeError, type ApiRequest, type ApiResponse } from "./native";

// Only the path and query of a request reach the launcher; this host is never contacted.
export const API_BASE_URL = "http://api.quillmor.invalid";

export interface FieldError {
  field: string;
  code: string;
}

export interface Problem {
  code: string;
  status: number;
  fieldErrors: FieldError[];
  retryAfterSeconds?: number;
  challenge?: string;
}

export class ApiRequestError extends Error {
  override readonly name = "ApiRequestError";
  readonly problem: Problem;

  constructor(problem: Problem, options?: { cause: unknown }) {
    super(`API error: ${problem.code} (${problem.status})`, options);
    this.problem = problem;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

function retryAfter(response: Response): number | undefined {
  const header = response.headers.get("Retry-After");
  if (header === null) return undefined;
  const seconds = Number(header);
  return Number.isFinite(seconds) && seconds > 0 ? seconds : undefined;
}

function fallbackCode(response: Response | undefined): string {
  if (!response) return "network_error";
  if (response.status === 401) return "unauthorized";
  if (response.status === 429) return "rate_limited";
  return "unexpected";
}

export function buildProblem(body: unknown, response?: Response): Problem {
  const problem: Problem = { code: fallbackCode(response), status: response?.status ?? 0, fieldErrors: [] };
  const seconds = response ? retryAfter(response) : undefined;
  if (seconds !== undefined) problem.retryAfterSeconds = seconds;
  if (isObject(body) && nonEmptyText(body.code)) {
    problem.code = body.code;
    const errors = Array.isArray(body.errors) ? body.errors : [];
    problem.fieldErrors = errors
      .filter((entry): entry is FieldError => isObject(entry) && typeof entry.field === "string" && typeof entry.code === "string")
      .map((entry) => ({ field: entry.field, code: entry.code }));
    if (nonEmptyText(body.challenge)) problem.challenge = body.challenge;
  } else if (isObject(body) && nonEmptyText(body.error)) {
    problem.code = body.error;
  }
  return problem;
}

export function problemOf(failure: unknown): Problem {
  return failure instanceof ApiRequestError ? failure.problem : { code: "unexpected", status: 0, fieldErrors: [] };
}

// A refusal of `api_request` itself travels as "network_error" with the NativeError in the cause
// chain; the caller wants the refusal's own code.
export function apiErrorCode(failure: unknown): string {
  const code = problemOf(failure).code;
  if (code !== "network_error") return code;
  const seen = new Set<unknown>();
  for (let link: unknown = failure; link !== undefined && link !== null && !seen.has(link); ) {
    if (link instanceof NativeError) return link.code;
    seen.add(link);
    link = link instanceof Error ? link.cause : undefined;
  }
  return code;
}

export type FetchAdapter = (request: Request) => Promise<Response>;
export type ApiRequestSender = (request: ApiRequest) => Promise<ApiResponse>;

// No response may carry a body with these statuses.
const NO_BODY_STATUSES = new Set([204, 205, 304]);

export function nativeFetch(send: ApiRequestSender = nativeApiRequest): FetchAdapter {
  return async (request) => {
    const url = new URL(request.url);
    const sent: ApiRequest = {
      method: request.method,
      path: url.pathname + url.search,
      headers: [...request.headers],
    };
    if (request.method !== "GET" && request.method !== "HEAD") {
      const body = await request.text();
      if (body !== "") sent.body = body;
    }
    let answer: ApiResponse;
    try {
      answer = await send(sent);
    } catch (failure) {
      throw new TypeError("Failed to fetch", { cause: failure });
    }
    return responseOf(answer);
  };
}

// The Response constructor takes only statuses 200 to 599 and throws on any other; an answer
// with one (a 1xx that ended the exchange, a nonstandard 6xx) keeps its real status all the
// same, on a response built with a stand-in one.
function responseOf(answer: ApiResponse): Response {
  const body = NO_BODY_STATUSES.has(answer.status) ? null : answer.body;
  if (answer.status >= 200 && answer.status <= 599) {
    return new Response(body, { status: answer.status, headers: answer.headers });
  }
  const response = new Response(body, { status: 299, headers: answer.headers });
  Object.defineProperty(response, "status", { value: answer.status });
  Object.defineProperty(response, "ok", { value: false });
  return response;
}

type Query = Record<string, string | number | boolean>;

export interface RequestOptions {
  query?: Query;
  body?: unknown;
}

const SAFE_METHODS = new Set(["GET", "HEAD", "OPTIONS"]);

function requestUrl(path: string, query?: Query): string {
  const pairs = Object.entries(query ?? {}).map(
    ([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`,
  );
  return API_BASE_URL + path + (pairs.length > 0 ? `?${pairs.join("&")}` : "");
}

function hasNoData(response: Response, method: string): boolean {
  const chunked = (response.headers.get("Transfer-Encoding") ?? "").toLowerCase().includes("chunked");
  return response.status === 204 || method === "HEAD" || (response.headers.get("Content-Length") === "0" && !chunked);
}

function parseOrKeep(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export interface ApiClient {
  get<T>(path: string, query?: Query): Promise<T>;
  request<T>(method: string, path: string, options?: RequestOptions): Promise<T>;
}

export function createApiClient(adapter: FetchAdapter = nativeFetch()): ApiClient {
  async function request<T>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
    let response: Response;
    let data: unknown;
    let errorBody: unknown;
    try {
      const headers = new Headers();
      if (!SAFE_METHODS.has(method)) headers.set("X-Requested-With", "quillmor");
      const init: RequestInit = { method, headers };
      if (options.body !== undefined) {
        headers.set("Content-Type", "application/json");
        init.body = JSON.stringify(options.body);
      }
      response = await adapter(new Request(requestUrl(path, options.query), init));
      if (!hasNoData(response, method)) {
        const text = await response.text();
        if (response.ok) data = text === "" ? undefined : JSON.parse(text);
        else errorBody = parseOrKeep(text);
      }
    } catch (failure) {
      throw new ApiRequestError(buildProblem(undefined), { cause: failure });
    }
    if (response.ok) return data as T;
    throw new ApiRequestError(buildProblem(errorBody, response));
  }
  return { request, get: (path, query) => request("GET", path, query ? { query } : {}) };
}

export const api = createApiClient();
