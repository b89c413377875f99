// The authorised client of the web service: bearer token, JSON bodies, one refresh and one retry
// after a 401, ApiError for every failure.
import { apiUrl } from "../env";
import { ApiError, readApiError } from "./errors";

export interface ApiClientOptions {
  getAccessToken(): string | null;
  /** Resolves true with a new token, false when the session was refused; rejects on transient failure. */
  refreshSession(): Promise<boolean>;
  onAuthFailure(): void;
}

export interface ApiClient {
  request<T = unknown>(path: string, init?: RequestInit): Promise<T>;
  stream(path: string, init?: RequestInit): Promise<Response>;
}

const NO_REFRESH_PATHS = ["/auth/login-email", "/auth/verify-otp", "/auth/resend-otp", "/auth/refresh-tokens", "/auth/oauth/"];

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
  async function send(path: string, init: RequestInit = {}): Promise<Response> {
    const url = apiUrl(path);
    let sent: string | null = null;
    const attempt = () => {
      const headers = new Headers(init.headers);
      if (init.body != null && !(init.body instanceof FormData) && !headers.has("Content-Type")) {
        headers.set("Content-Type", "application/json");
      }
      sent = options.getAccessToken();
      if (sent) headers.set("Authorization", `Bearer ${sent}`);
      return fetch(url, { ...init, headers });
    };
    const response = await attempt();
    if (response.status !== 401 || NO_REFRESH_PATHS.some((p) => path.includes(p))) return response;
    // A request that was out while another one refreshed the session was refused for the old
    // token: it retries with the new one instead of refreshing a second time.
    const current = options.getAccessToken();
    const refreshed = (current !== null && current !== sent) || (await options.refreshSession());
    if (!refreshed) {
      options.onAuthFailure();
      throw new ApiError("Unauthorized", 401);
    }
    return attempt();
  }

  return {
    async request<T>(path: string, init?: RequestInit): Promise<T> {
      const response = await send(path, init);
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
    },
    async stream(path: string, init?: RequestInit): Promise<Response> {
      const response = await send(path, init);
      if (!response.ok) throw await readApiError(response);
      return response;
    },
  };
}
