// Time limits of the pages' requests: a request that gets no answer ends with an error the person
// can act on, instead of leaving a screen waiting for ever.
import { ApiError } from "./errors";

/** How long a request waits for its answer (the desktop side allows the same). */
export const REQUEST_TIME_LIMIT_MS = 20_000;

export const TIMEOUT_MESSAGE = "Tev took too long to answer. Check your connection and try again.";

/** The failure of a request whose answer did not come in time (status 0: no answer, transient). */
export function timeoutError(): ApiError {
  return new ApiError(TIMEOUT_MESSAGE, 0, undefined, "timeout");
}

/**
 * `fetch` within a time limit. The limit covers the answer and `read` (which reads what the
 * caller needs of it, the whole body for JSON calls, only the head for streams); a body read after
 * `read` returns has no limit. The caller's own abort signal still ends the request at any time.
 */
export async function fetchWithin<T>(
  url: string,
  init: RequestInit,
  read: (response: Response) => Promise<T>,
  limitMs: number = REQUEST_TIME_LIMIT_MS,
): Promise<T> {
  const controller = new AbortController();
  const outer = init.signal;
  if (outer) {
    if (outer.aborted) controller.abort(outer.reason);
    else outer.addEventListener("abort", () => controller.abort(outer.reason), { once: true });
  }
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limitMs);
  try {
    return await read(await fetch(url, { ...init, signal: controller.signal }));
  } catch (e) {
    throw timedOut ? timeoutError() : e;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * How long an upload straight to storage may go without moving a byte (sent or answered) before
 * it counts as dropped. Uploads of large files take as long as they need while bytes flow.
 */
export const UPLOAD_STALL_LIMIT_MS = 60_000;

/** Aborts `xhr` once neither its upload nor its answer has moved for `limitMs`; call before `send`. */
export function abortWhenStalled(xhr: Pick<XMLHttpRequest, "upload" | "addEventListener" | "abort">, limitMs: number = UPLOAD_STALL_LIMIT_MS) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const arm = () => {
    clearTimeout(timer);
    timer = setTimeout(() => xhr.abort(), limitMs);
  };
  xhr.upload.addEventListener("progress", arm);
  xhr.addEventListener("progress", arm);
  xhr.addEventListener("loadend", () => clearTimeout(timer));
  arm();
}
