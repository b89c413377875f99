// Error values of the service client and of the shell's sign-in commands.

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function nonBlank(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

/** The error of every failed service call. */
export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown;
  readonly code?: string;
  constructor(message: string, status: number, body?: unknown, code?: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.body = body;
    if (code !== undefined) this.code = code;
  }
}

/**
 * Reads an error answer's parsed body: an `error` object with a non-blank `message` (and its
 * `code`), else a non-blank top-level `message`, else a non-blank `error` text, else the
 * status text, else "Request failed".
 */
export function apiErrorFrom(status: number, statusText: string, body: unknown): ApiError {
  if (isObject(body)) {
    const error = body.error;
    if (isObject(error) && nonBlank(error.message)) {
      const code =
        typeof error.code === "string" ? error.code : typeof error.code === "number" ? String(error.code) : undefined;
      return new ApiError(error.message, status, body, code);
    }
    if (nonBlank(body.message)) return new ApiError(body.message, status, body);
    if (nonBlank(error)) return new ApiError(error, status, body);
  }
  return new ApiError(statusText !== "" ? statusText : "Request failed", status, body);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** Turns a non-success answer into its ApiError (a body that is not JSON counts as absent). */
export async function readApiError(response: Response): Promise<ApiError> {
  let text = "";
  try {
    text = await response.text();
  } catch {
    // A body that cannot be read counts as absent.
  }
  return apiErrorFrom(response.status, response.statusText, text.trim() === "" ? undefined : parseJson(text));
}

/** The error code of a failure: the ApiError's code, else the body's, else its error object's. */
export function errorCode(error: unknown): string | undefined {
  if (!(error instanceof ApiError)) return undefined;
  if (error.code) return error.code;
  const body = error.body;
  if (!isObject(body)) return undefined;
  if (typeof body.code === "string") return body.code;
  if (isObject(body.error) && typeof body.error.code === "string") return body.error.code;
  return undefined;
}

/** An extra field of an error (`retry_after`, `chunk_indices`, ...), from the body or its error object. */
export function errorField(error: unknown, key: string): unknown {
  if (!(error instanceof ApiError) || !isObject(error.body)) return undefined;
  if (key in error.body) return error.body[key];
  return isObject(error.body.error) ? error.body.error[key] : undefined;
}

/** The message a screen shows: the error's own when not blank, else the screen's fallback. */
export function messageOr(error: unknown, fallback: string): string {
  return error instanceof Error && nonBlank(error.message) ? error.message : fallback;
}

export const DESKTOP_AUTH_CODES = [
  "keychain",
  "network",
  "expired",
  "bad_response",
  "api",
  "cancelled",
  "timeout",
  "denied",
] as const;

export type DesktopAuthCode = (typeof DESKTOP_AUTH_CODES)[number];

const DESKTOP_AUTH_MESSAGES: Record<DesktopAuthCode, string> = {
  keychain: "Tev couldn't use this computer's keyring.",
  network: "Can't reach Tev right now. Check your connection and try again.",
  expired: "Your session has ended. Please sign in again.",
  bad_response: "Something went wrong. Please try again.",
  api: "The request was turned down.",
  cancelled: "Sign-in was cancelled.",
  timeout: "Sign-in took too long. Please try again.",
  denied: "Sign-in wasn't completed in the browser. Please try again.",
};

/** The error of a failed sign-in command in desktop mode. */
export class DesktopAuthError extends Error {
  readonly code: DesktopAuthCode;
  readonly status?: number;
  readonly body?: unknown;
  constructor(code: DesktopAuthCode, status?: number, body?: unknown) {
    super(DESKTOP_AUTH_MESSAGES[code]);
    this.name = "DesktopAuthError";
    this.code = code;
    if (status !== undefined) this.status = status;
    if (body !== undefined) this.body = body;
  }

  get transient(): boolean {
    return this.code === "network";
  }
}

export function toDesktopAuthError(error: unknown): DesktopAuthError {
  if (error instanceof DesktopAuthError) return error;
  if (isObject(error) && (DESKTOP_AUTH_CODES as readonly unknown[]).includes(error.code)) {
    return new DesktopAuthError(
      error.code as DesktopAuthCode,
      typeof error.status === "number" ? error.status : undefined,
      error.body,
    );
  }
  return new DesktopAuthError("bad_response");
}

/** A failed desktop sign-in, as the sign-in screen shows it. */
export function desktopSignInError(error: unknown): ApiError {
  if (error instanceof DesktopAuthError && error.code === "api" && typeof error.status === "number") {
    return apiErrorFrom(error.status, "", error.body);
  }
  const message = error instanceof Error && nonBlank(error.message) ? error.message : "Sign-in failed";
  return new ApiError(message, 0);
}

/**
 * A failure that says nothing about the person's session: no answer, the service overloaded or
 * failing (429, 5xx), or the shell unable to reach it. Such failures are retried and never sign
 * anybody out.
 */
export function isTransientFailure(error: unknown): boolean {
  if (error instanceof DesktopAuthError) return error.transient;
  if (error instanceof ApiError) return error.status === 0 || error.status === 429 || error.status >= 500;
  return error instanceof TypeError; // fetch rejects with a TypeError when no answer arrives
}

/** The service refused the stored session: only this signs the person out for good. */
export function isSessionRefusal(error: unknown): boolean {
  if (error instanceof DesktopAuthError) return error.code === "expired";
  if (error instanceof ApiError) return error.status === 400 || error.status === 401 || error.status === 403;
  return false;
}
