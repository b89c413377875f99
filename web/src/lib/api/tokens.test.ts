import { describe, expect, it } from "vitest";
import {
  MAX_TIMER_DELAY_MS,
  currentProfile,
  decodeJwt,
  expiresSoon,
  personId,
  readTokenPair,
  refreshDelay,
  signInProfile,
  timerWait,
} from "./tokens";

function jwt(claims: unknown, { pad = false } = {}): string {
  let payload = Buffer.from(JSON.stringify(claims)).toString("base64url");
  if (pad) payload += "=".repeat((4 - (payload.length % 4)) % 4);
  return `e30.${payload}.sig`;
}

describe("token answers", () => {
  it.each([
    ["tokens object", { tokens: { access: "a", refresh: "r" } }, { accessToken: "a", refreshToken: "r" }],
    ["camel-case keys", { accessToken: "a", refreshToken: "r" }, { accessToken: "a", refreshToken: "r" }],
    ["short keys", { access: "a", refresh: "r" }, { accessToken: "a", refreshToken: "r" }],
    ["mixed: tokens.access and top-level refreshToken", { tokens: { access: "a" }, refreshToken: "r" }, { accessToken: "a", refreshToken: "r" }],
    ["tokens object wins", { tokens: { access: "a", refresh: "r" }, accessToken: "b", refreshToken: "s" }, { accessToken: "a", refreshToken: "r" }],
    ["empty text passes to the next place", { tokens: { access: "" }, accessToken: "b", refresh: "r" }, { accessToken: "b", refreshToken: "r" }],
  ])("accepts %s", (_name, answer, pair) => {
    expect(readTokenPair(answer)).toEqual(pair);
  });

  it.each([
    ["no refresh token", { accessToken: "a" }],
    ["empty refresh token", { accessToken: "a", refreshToken: "" }],
    ["non-text token", { accessToken: 5, refreshToken: "r" }],
    ["not an object", "a.b.c"],
    ["null", null],
  ])("refuses %s", (_name, answer) => {
    expect(() => readTokenPair(answer)).toThrow("Invalid token response shape");
  });

  it("takes the profile from user, else the whole answer", () => {
    expect(signInProfile({ tokens: {}, user: { id: "u1" } })).toEqual({ id: "u1" });
    expect(signInProfile({ accessToken: "a", id: "u2" })).toMatchObject({ id: "u2" });
    expect(currentProfile({ profile: { id: "p" }, user: { id: "u" } })).toEqual({ id: "p" });
    expect(currentProfile({ user: { id: "u" } })).toEqual({ id: "u" });
    expect(currentProfile({ id: "w" })).toEqual({ id: "w" });
  });
});

describe("access token claims", () => {
  it.each([
    ["plain", jwt({ exp: 1_800_000_000, sub: "u" }), { exp: 1_800_000_000, sub: "u" }],
    ["with = padding", jwt({ exp: 1_800_000_000, sub: "ü" }, { pad: true }), { exp: 1_800_000_000, sub: "ü" }],
    ["exp as text", jwt({ exp: "1800000000" }), {}],
    ["empty sub", jwt({ exp: 1, sub: "" }), { exp: 1 }],
    ["no dot", "opaque-token", {}],
    ["payload not JSON", "a.bm90IGpzb24.c", {}],
    ["payload a list", jwt([1]), {}],
  ])("%s", (_name, token, claims) => {
    expect(decodeJwt(token)).toEqual(claims);
  });

  const now = 1_800_000_000_000;
  it.each([
    ["59 s left", 59, true, 0],
    ["60 s left", 60, true, 0],
    ["61 s left", 61, false, 1_000],
    ["an hour left", 3600, false, 3_540_000],
    ["expired", -10, true, 0],
  ])("a token with %s", (_name, secondsLeft, soon, delay) => {
    const token = jwt({ exp: now / 1000 + secondsLeft });
    expect(expiresSoon(token, now)).toBe(soon);
    expect(refreshDelay(token, now)).toBe(delay);
  });

  it.each([
    [-5, 0],
    [1_000, 1_000],
    [MAX_TIMER_DELAY_MS, MAX_TIMER_DELAY_MS],
    [MAX_TIMER_DELAY_MS + 1, MAX_TIMER_DELAY_MS],
    [400 * 86_400_000, MAX_TIMER_DELAY_MS],
  ])("a wait towards %d ms is %d ms", (delay, wait) => {
    expect(timerWait(delay)).toBe(wait);
  });

  it("treats a token without expiry as valid with no timer", () => {
    expect(expiresSoon("opaque", now)).toBe(false);
    expect(refreshDelay("opaque", now)).toBeNull();
  });

  it.each([
    [{ id: "p1" }, jwt({ sub: "s" }), "p1"],
    [{ profile: { id: "p2" } }, jwt({ sub: "s" }), "p2"],
    [{}, jwt({ sub: "s" }), "s"],
    [null, null, null],
  ])("person id of %j", (profile, token, id) => {
    expect(personId(profile, token)).toBe(id);
  });
});
