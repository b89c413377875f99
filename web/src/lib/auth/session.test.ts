import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, DesktopAuthError } from "../api/errors";
import type { TokenStore } from "../api/tokenStore";
import { AuthSession } from "./session";

const NOW = 1_800_000_000_000;

function jwt(secondsLeft: number | null): string {
  const claims = secondsLeft === null ? { sub: "u1" } : { sub: "u1", exp: NOW / 1000 + secondsLeft };
  return `e30.${Buffer.from(JSON.stringify(claims)).toString("base64url")}.sig`;
}

/** An in-memory token store whose rotate answers are scripted. */
function scriptedStore(opts: { access?: string | null; stored?: boolean; rotations?: Array<string | null | Error> }) {
  let access = opts.access ?? null;
  let stored = opts.stored ?? true;
  const rotations = [...(opts.rotations ?? [])];
  const calls = { rotate: 0, clear: 0 };
  const store: TokenStore = {
    accessToken: () => access,
    hasSession: async () => stored,
    async rotate() {
      calls.rotate += 1;
      await Promise.resolve();
      const next = rotations.length > 0 ? rotations.shift()! : jwt(3600);
      if (next instanceof Error) throw next;
      if (next !== null) access = next;
      return next;
    },
    store: (t) => {
      access = t.accessToken;
    },
    async clear() {
      calls.clear += 1;
      access = null;
      stored = false;
    },
  };
  return { store, calls, isStored: () => stored };
}

function session(store: TokenStore, currentProfile = vi.fn(async () => ({ id: "u1" }))) {
  const queryClient = new QueryClient();
  const s = new AuthSession({ tokens: store, queryClient, currentProfile, signOutCall: async () => {}, now: () => Date.now() });
  return { s, queryClient, currentProfile };
}

async function settle(s: AuthSession) {
  await vi.waitFor(() => expect(s.getSnapshot().ready).toBe(true));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("refreshing", () => {
  it("shares one refresh among concurrent callers", async () => {
    const { store, calls } = scriptedStore({ access: jwt(3600) });
    const { s } = session(store);
    const results = await Promise.all([s.refreshSession(), s.refreshSession(), s.refreshSession()]);
    expect(results).toEqual([true, true, true]);
    expect(calls.rotate).toBe(1);
    expect(s.getSnapshot().tokenVersion).toBe(1);
    await s.refreshSession();
    expect(calls.rotate).toBe(2);
  });

  it.each([
    ["a refused session signs out and clears", new DesktopAuthError("expired"), "false", 1],
    ["a service refusal in the browser signs out", new ApiError("bad token", 401), "false", 1],
    ["a network failure reaches the caller", new DesktopAuthError("network"), "throws", 0],
    ["a 503 reaches the caller", new ApiError("down", 503), "throws", 0],
    ["an odd answer reaches the caller", new Error("Invalid token response shape"), "throws", 0],
  ])("%s", async (_name, failure, outcome, clears) => {
    const { store, calls } = scriptedStore({ access: jwt(3600), rotations: [failure] });
    const { s } = session(store);
    s.loginWithTokens({ accessToken: jwt(3600) }, { id: "u1" });
    const result = await s.refreshSession().then(String, () => "throws");
    expect(result).toBe(outcome);
    expect(calls.clear).toBe(clears);
    expect(s.getSnapshot().user === null).toBe(clears === 1);
  });

  it("answers false without clearing when no session is stored", async () => {
    const { store, calls } = scriptedStore({ rotations: [null] });
    const { s } = session(store);
    expect(await s.refreshSession()).toBe(false);
    expect(calls.clear).toBe(0);
  });
});

describe("the client after a 401", () => {
  it("refreshes once for two requests and retries each once", async () => {
    const { store, calls } = scriptedStore({ access: "old", rotations: ["new"] });
    const { s } = session(store);
    const seen: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        const auth = new Headers(init.headers).get("Authorization");
        seen.push(`${new URL(url).pathname} ${auth}`);
        return auth === "Bearer new" ? new Response('{"ok":true}', { status: 200 }) : new Response("", { status: 401 });
      }),
    );
    const [a, b] = await Promise.all([s.apiClient.request("/meetings"), s.apiClient.request("/folders")]);
    expect([a, b]).toEqual([{ ok: true }, { ok: true }]);
    expect(calls.rotate).toBe(1);
    expect(seen.sort()).toEqual(["/v1/folders Bearer new", "/v1/folders Bearer old", "/v1/meetings Bearer new", "/v1/meetings Bearer old"]);
  });

  it("returns a second 401 to the caller without another refresh", async () => {
    const { store, calls } = scriptedStore({ access: "old", rotations: ["new"] });
    const { s } = session(store);
    vi.stubGlobal("fetch", vi.fn(async () => new Response('{"error":"still no"}', { status: 401 })));
    await expect(s.apiClient.request("/meetings")).rejects.toMatchObject({ status: 401, message: "still no" });
    expect(calls.rotate).toBe(1);
  });

  it("signs out with 401 Unauthorized when the refresh is refused", async () => {
    const { store } = scriptedStore({ access: "old", rotations: [new DesktopAuthError("expired")] });
    const { s } = session(store);
    s.loginWithTokens({ accessToken: "old" }, { id: "u1" });
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 401 })));
    await expect(s.apiClient.request("/meetings")).rejects.toMatchObject({ name: "ApiError", status: 401, message: "Unauthorized" });
    expect(s.getSnapshot().user).toBeNull();
  });

  it.each(["/auth/verify-otp", "/auth/login-email", "/auth/refresh-tokens", "/auth/oauth/callback"])(
    "does not refresh after a 401 from %s",
    async (path) => {
      const { store, calls } = scriptedStore({ access: "old" });
      const { s } = session(store);
      vi.stubGlobal("fetch", vi.fn(async () => new Response('{"error":{"message":"That code is not valid"}}', { status: 401 })));
      await expect(s.apiClient.request(path, { method: "POST", body: "{}" })).rejects.toThrow("That code is not valid");
      expect(calls.rotate).toBe(0);
    },
  );

  it("sets JSON only for bodies that are not form data", async () => {
    const { store } = scriptedStore({ access: "t" });
    const { s } = session(store);
    const types: Array<string | null> = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        types.push(new Headers(init.headers).get("Content-Type"));
        return new Response(null, { status: 204 });
      }),
    );
    await s.apiClient.request("/a", { method: "POST", body: "{}" });
    await s.apiClient.request("/b", { method: "POST", body: new FormData() });
    await s.apiClient.request("/c", { method: "POST", body: "x", headers: { "Content-Type": "text/plain" } });
    await s.apiClient.request("/d");
    expect(types).toEqual(["application/json", null, "text/plain", null]);
  });
});

describe("start-up", () => {
  it.each([
    ["a token without expiry is used as it is", null, 0],
    ["a token expiring in 61 s is used as it is", 61, 0],
    ["a token expiring in 59 s is refreshed first", 59, 1],
  ])("%s", async (_name, secondsLeft, rotations) => {
    const { store, calls } = scriptedStore({ access: jwt(secondsLeft) });
    const { s } = session(store);
    s.start();
    await settle(s);
    expect(s.getSnapshot().user).toEqual({ id: "u1" });
    expect(calls.rotate).toBe(rotations);
  });

  it("arms the refresh timer a second after start for a token 61 s from expiry", async () => {
    const { store, calls } = scriptedStore({ access: jwt(61) });
    const { s } = session(store);
    s.start();
    for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
    expect(s.getSnapshot().user).toEqual({ id: "u1" });
    await vi.advanceTimersByTimeAsync(900);
    expect(calls.rotate).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls.rotate).toBe(1);
    s.dispose();
  });

  it("refreshes a token expiring 60 days ahead only near its expiry, never in a loop", async () => {
    const days = 60;
    const { store, calls } = scriptedStore({ access: jwt(days * 86_400), rotations: [jwt(days * 86_400 + 3_600)] });
    const { s } = session(store);
    s.start();
    for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
    expect(s.getSnapshot().user).toEqual({ id: "u1" });
    // Past the 32-bit limit of a timer (24.8 days), twice over: still nothing.
    await vi.advanceTimersByTimeAsync(2 * 2_147_483_647);
    expect(calls.rotate).toBe(0);
    // Up to a second before the margin of 60 s: nothing; then one refresh.
    await vi.advanceTimersByTimeAsync(days * 86_400_000 - 60_000 - 2 * 2_147_483_647 - 1_000);
    expect(calls.rotate).toBe(0);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls.rotate).toBe(1);
    s.dispose();
  });

  it("tries four times, 4 s apart, when the shell cannot reach the service, and keeps the session", async () => {
    const network = () => new DesktopAuthError("network");
    const { store, calls, isStored } = scriptedStore({ rotations: [network(), network(), network(), network()] });
    const { s } = session(store);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.rotate).toBe(1);
    for (let i = 2; i <= 4; i++) {
      await vi.advanceTimersByTimeAsync(3_999);
      expect(calls.rotate).toBe(i - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls.rotate).toBe(i);
    }
    await settle(s);
    expect(s.getSnapshot().user).toBeNull();
    expect(calls.clear).toBe(0);
    expect(isStored()).toBe(true);
  });

  it.each([
    ["503", new ApiError("down", 503)],
    ["429", new ApiError("slow down", 429)],
    ["no answer", new TypeError("Failed to fetch")],
  ])("a profile read failing with %s never removes the stored session", async (_name, failure) => {
    const { store, calls, isStored } = scriptedStore({ access: jwt(3600) });
    const profile = vi.fn(async () => {
      throw failure;
    });
    const { s } = session(store, profile as never);
    s.start();
    await vi.advanceTimersByTimeAsync(20_000);
    await settle(s);
    expect(profile).toHaveBeenCalledTimes(4);
    expect(calls.clear).toBe(0);
    expect(isStored()).toBe(true);
  });

  it("a refused profile read refreshes once and reads again", async () => {
    const { store, calls } = scriptedStore({ access: jwt(3600) });
    const profile = vi.fn().mockRejectedValueOnce(new ApiError("Unauthorized", 401)).mockResolvedValueOnce({ id: "u9" });
    const { s } = session(store, profile);
    s.start();
    await settle(s);
    expect(calls.rotate).toBe(1);
    expect(s.getSnapshot().user).toEqual({ id: "u9" });
  });

  it("a refused refresh at start-up signs out and clears", async () => {
    const { store, calls, isStored } = scriptedStore({ rotations: [new DesktopAuthError("expired")] });
    const { s } = session(store);
    s.start();
    await settle(s);
    expect(s.getSnapshot().user).toBeNull();
    expect(calls.clear).toBe(1);
    expect(isStored()).toBe(false);
  });

  it("ignores answers that arrive after unmounting", async () => {
    const { store } = scriptedStore({ rotations: [new DesktopAuthError("network")] });
    const { s } = session(store);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    s.dispose();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(s.getSnapshot().ready).toBe(false);
  });
});

describe("start-up reads beside the profile", () => {
  it.each([
    ["a stored session", { stored: true }, 1],
    ["no session", { stored: false }, 0],
  ])("with %s the first screen's reads start after the profile is asked for, before it answers: %d time(s)", async (_name, opts, expected) => {
    const { store } = scriptedStore(opts);
    let answerProfile: (p: { id: string }) => void = () => {};
    const currentProfile = vi.fn(() => new Promise<{ id: string }>((resolve) => (answerProfile = resolve)));
    const started: string[] = [];
    const s = new AuthSession({
      tokens: store,
      queryClient: new QueryClient(),
      currentProfile,
      signOutCall: async () => {},
      now: () => Date.now(),
      onStartupToken: () => started.push(currentProfile.mock.calls.length === 1 ? "after the profile is asked for" : "other"),
    });
    s.start();
    if (expected > 0) {
      await vi.waitFor(() => expect(currentProfile).toHaveBeenCalled());
      expect(started).toEqual(["after the profile is asked for"]);
      answerProfile({ id: "u1" });
    }
    await settle(s);
    expect(started).toHaveLength(expected);
  });
});
