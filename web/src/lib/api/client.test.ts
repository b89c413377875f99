import { afterEach, describe, expect, it, vi } from "vitest";
import { createApiClient } from "./client";
import { ApiError } from "./errors";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** A service that takes requests and answers none of them (the way fetch ends on abort). */
function silentService() {
  const signals: AbortSignal[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => {
          signals.push(init.signal!);
          init.signal!.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
        }),
    ),
  );
  return signals;
}

const signedIn = { getAccessToken: () => "t", refreshSession: async () => true, onAuthFailure: () => {} };

describe("api client", () => {
  it("retries a request refused for a token another request already replaced, without a second refresh", async () => {
    let token = "old";
    const refreshSession = vi.fn(async () => {
      token = "new";
      return true;
    });
    // The service takes only the new token.
    const seen: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        const auth = new Headers(init.headers).get("Authorization") ?? "";
        seen.push(auth);
        return new Response("{}", { status: auth === "Bearer new" ? 200 : 401 });
      }),
    );
    const client = createApiClient({ getAccessToken: () => token, refreshSession, onAuthFailure: vi.fn() });
    await client.request("/a");
    // A second request sent with the old token, answered after the refresh above.
    token = "old";
    const late = client.request("/b");
    token = "new";
    await late;
    expect(refreshSession).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(["Bearer old", "Bearer new", "Bearer old", "Bearer new"]);
  });

  it.each([
    { limit: undefined, waited: 20_000 },
    { limit: 50, waited: 50 },
  ])("ends a request that gets no answer after $waited ms with a timeout error", async ({ limit, waited }) => {
    vi.useFakeTimers();
    silentService();
    const client = createApiClient({ ...signedIn, timeLimitMs: limit });
    const outcome = client.request("/folders").then(
      () => "answered",
      (e: unknown) => e,
    );
    await vi.advanceTimersByTimeAsync(waited - 1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: 0, code: "timeout", message: "Tev took too long to answer. Check your connection and try again." });
  });

  it("gives a stream its body for as long as it runs, and ends it when its caller aborts", async () => {
    vi.useFakeTimers();
    let body!: ReadableStreamDefaultController<Uint8Array>;
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        const stream = new ReadableStream<Uint8Array>({ start: (c) => void (body = c) });
        init.signal!.addEventListener("abort", () => body.error(new DOMException("aborted", "AbortError")));
        return new Response(stream, { status: 200 });
      }),
    );
    const client = createApiClient(signedIn);
    const response = await client.stream("/chat");
    const text = response.text();
    await vi.advanceTimersByTimeAsync(60_000);
    body.enqueue(new TextEncoder().encode("a long answer"));
    body.close();
    expect(await text).toBe("a long answer");

    // The caller's own abort still ends a request that waits.
    const signals = silentService();
    const caller = new AbortController();
    const waiting = client.request("/folders", { signal: caller.signal }).catch((e: unknown) => e);
    caller.abort();
    expect(await waiting).toMatchObject({ name: "AbortError" });
    expect(signals[0].aborted).toBe(true);
  });
});
