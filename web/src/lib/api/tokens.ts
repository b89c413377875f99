// Token answers, the access token's claims, and the person's id.

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

export type Profile = Record<string, unknown> & {
  id?: string;
  email?: string;
  name?: string;
  full_name?: string;
  first_name?: string;
  last_name?: string;
  profile_image_url?: string | null;
  timezone?: string;
  auth_providers?: string[];
};

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function firstText(...candidates: unknown[]): string | null {
  for (const c of candidates) {
    if (typeof c === "string" && c !== "") return c;
  }
  return null;
}

/**
 * Reads a sign-in or refresh answer in any of its three shapes: `tokens.access`/`tokens.refresh`,
 * `accessToken`/`refreshToken`, or `access`/`refresh`, each token looked up on its own.
 */
export function readTokenPair(answer: unknown): TokenPair {
  const root = isObject(answer) ? answer : {};
  const tokens = isObject(root.tokens) ? root.tokens : {};
  const accessToken = firstText(tokens.access, root.accessToken, root.access);
  const refreshToken = firstText(tokens.refresh, root.refreshToken, root.refresh);
  if (accessToken === null || refreshToken === null) throw new Error("Invalid token response shape");
  return { accessToken, refreshToken };
}

/** The profile of a sign-in answer: its `user` member when it has one, else the whole answer. */
export function signInProfile(answer: unknown): Profile {
  const root = isObject(answer) ? answer : {};
  const user = "user" in root ? root.user : root;
  return (isObject(user) ? user : {}) as Profile;
}

/** The profile of a current-profile answer: `profile`, else `user`, else the whole answer. */
export function currentProfile(answer: unknown): Profile {
  const root = isObject(answer) ? answer : {};
  if (isObject(root.profile)) return root.profile as Profile;
  if (isObject(root.user)) return root.user as Profile;
  return root as Profile;
}

export interface TokenClaims {
  exp?: number; // seconds since 1970
  sub?: string;
}

/** Decodes the middle part of a JSON web token without checking its signature. */
export function decodeJwt(token: string | null | undefined): TokenClaims {
  if (typeof token !== "string") return {};
  const part = token.split(".")[1];
  if (!part) return {};
  try {
    const base64 = part.replace(/-/g, "+").replace(/_/g, "/");
    const padded = base64 + "=".repeat((4 - (base64.length % 4)) % 4);
    const bytes = Uint8Array.from(atob(padded), (ch) => ch.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes)) as unknown;
    if (!isObject(claims)) return {};
    const result: TokenClaims = {};
    if (typeof claims.exp === "number" && Number.isFinite(claims.exp)) result.exp = claims.exp;
    if (typeof claims.sub === "string" && claims.sub !== "") result.sub = claims.sub;
    return result;
  } catch {
    return {};
  }
}

export const EXPIRY_MARGIN_MS = 60_000;

/** True when the token expires within the margin; a token without expiry never does. */
export function expiresSoon(token: string, now: number = Date.now()): boolean {
  const { exp } = decodeJwt(token);
  if (exp === undefined) return false;
  return exp * 1000 - EXPIRY_MARGIN_MS <= now;
}

/**
 * The longest delay a timer keeps: browsers (and the web view) store it in 32 bits and fire a
 * longer one at once, which for a token valid for weeks would refresh in a tight loop.
 */
export const MAX_TIMER_DELAY_MS = 2_147_483_647;

/** A timer's wait towards `delay`: never more than a timer can hold. */
export function timerWait(delay: number): number {
  return Math.min(Math.max(0, delay), MAX_TIMER_DELAY_MS);
}

/** Milliseconds until the token should be refreshed (at least 0), or null without expiry. */
export function refreshDelay(token: string, now: number = Date.now()): number | null {
  const { exp } = decodeJwt(token);
  if (exp === undefined) return null;
  return Math.max(0, exp * 1000 - EXPIRY_MARGIN_MS - now);
}

/** The person's id: the profile's `id`, else its `profile.id`, else the token's subject. */
export function personId(profile: Profile | null | undefined, token: string | null | undefined): string | null {
  if (profile) {
    if (typeof profile.id === "string" && profile.id !== "") return profile.id;
    const inner = profile.profile;
    if (isObject(inner) && typeof inner.id === "string" && inner.id !== "") return inner.id;
  }
  return decodeJwt(token).sub ?? null;
}
