// The authorised client of the web service: bearer token, JSON bodies, one refresh and one retry
// after a 401, a time limit on every answer, ApiError for every failure.
import { apiUrl } from "../env";
import { fetchWithin, REQUEST_TIME_LIMIT_MS } from "./deadline";
import { ApiError, readApiError } from "./errors";

export interface ApiClientOptions {
  getAccessToken(): string | null;
  /** Resolves true with a new token, false when the session was refused; rejects on transient failure. */
  refreshSession(): Promise<boolean>;
  onAuthFailure(): void;
  /** How long each request waits for its answer; the default suits every screen. */
  timeLimitMs?: number;
}

export interface ApiClient {
  request<T = unknown>(path: string, init?: RequestInit): Promise<T>;
  stream(path: string, init?: RequestInit): Promise<Response>;
}

const NO_REFRESH_PATHS = ["/auth/login-email", "/auth/verify-otp", "/auth/resend-otp", "/auth/refresh-tokens", "/auth/oauth/"];

/** The first answer was a 401 that a refreshed session may turn into a success. */
const REFUSED = Symbol("refused");

/** Every caller that arrives while one call runs shares its result. */
export function singleFlight<T>(fn: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    if (pending === null) {
      pending = fn().finally(() => {
        pending = null;
      });
    }
    return pending;
  };
}

export function createApiClient(options: ApiClientOptions): ApiClient {
  const limitMs = options.timeLimitMs ?? REQUEST_TIME_LIMIT_MS;

  /** Sends the request and reads its answer with `read`, each attempt within the time limit. */
  async function send<T>(path: string, init: RequestInit, read: (response: Response) => Promise<T>): Promise<T> {
    const url = apiUrl(path);
    const refreshable = !NO_REFRESH_PATHS.some((p) => path.includes(p));
    let sent: string | null = null;
    const attempt = (retry: boolean) => {
      const headers = new Headers(init.headers);
      if (init.body != null && !(init.body instanceof FormData) && !headers.has("Content-Type")) {
        headers.set("Content-Type", "application/json");
      }
      sent = options.getAccessToken();
      if (sent) headers.set("Authorization", `Bearer ${sent}`);
      return fetchWithin(
        url,
        { ...init, headers },
        async (response): Promise<T | typeof REFUSED> => (!retry && refreshable && response.status === 401 ? REFUSED : read(response)),
        limitMs,
      );
    };
    const answer = await attempt(false);
    if (answer !== REFUSED) return answer;
    // A request that was out while another one refreshed the session was refused for the old
    // token: it retries with the new one instead of refreshing a second time.
    const current = options.getAccessToken();
    const refreshed = (current !== null && current !== sent) || (await options.refreshSession());
    if (!refreshed) {
      options.onAuthFailure();
      throw new ApiError("Unauthorized", 401);
    }
    return (await attempt(true)) as T;
  }

  return {
    request<T>(path: string, init: RequestInit = {}): Promise<T> {
      return send(path, init, async (response) => {
        if (!response.ok) throw await readApiError(response);
        if (response.status === 204) return undefined as T;
        const text = await response.text();
        if (text.trim() === "") return undefined as T;
        try {
          return JSON.parse(text) as T;
        } catch {
          // No message of its own: the screen shows its fallback text.
          throw new ApiError("", response.status);
        }
      });
    },
    // The limit holds until the answer's head arrives; its body (a streamed reply, a download)
    // is read for as long as it runs.
    stream(path: string, init: RequestInit = {}): Promise<Response> {
      return send(path, init, async (response) => {
        if (!response.ok) throw await readApiError(response);
        return response;
      });
    },
  };
}
