// Where tokens live. Desktop: the access token in memory only; the shell keeps the refresh
// token. Browser: the access token in memory mirrored in session storage, the refresh token in
// local storage.
import { isDesktop } from "../desktop";
import { KEYS, readItem, removeItem, writeItem } from "../storage";
import { authCalls } from "./authCalls";
import { desktopAuth } from "./desktopAuth";
import { takeStartupAnswer } from "./startupCalls";
import type { TokenPair } from "./tokens";

export interface TokenStore {
  accessToken(): string | null;
  hasSession(): Promise<boolean>;
  /** A new access token, or null when no session is stored. */
  rotate(): Promise<string | null>;
  store(tokens: { accessToken: string; refreshToken?: string | null }): void;
  clear(): Promise<void>;
}

export function desktopTokenStore(): TokenStore {
  let access: string | null = null;
  // The page starts with no access token, and any usable one will do: the shell starts getting
  // one as Tev starts, so the first rotation takes that one. Later rotations ask for a new one.
  let started = false;
  return {
    accessToken: () => access,
    hasSession: () => desktopAuth.hasSession(takeStartupAnswer("auth_has_session")),
    async rotate() {
      const first = !started && access === null;
      started = true;
      const token = first ? await desktopAuth.accessToken(takeStartupAnswer("auth_access_token")) : await desktopAuth.refresh();
      if (token !== null) access = token;
      return token;
    },
    store(tokens) {
      access = tokens.accessToken;
    },
    async clear() {
      access = null;
      await desktopAuth.signOut();
    },
  };
}

export function browserTokenStore(): TokenStore {
  let access: string | null | undefined; // undefined: not yet loaded from session storage
  const current = () => {
    if (access === undefined) access = readItem("session", KEYS.accessToken);
    return access;
  };
  const keep = (pair: TokenPair) => {
    access = pair.accessToken;
    writeItem("session", KEYS.accessToken, pair.accessToken);
    writeItem("local", KEYS.refreshToken, pair.refreshToken);
  };
  return {
    accessToken: current,
    hasSession: async () => readItem("local", KEYS.refreshToken) !== null,
    async rotate() {
      const refresh = readItem("local", KEYS.refreshToken);
      if (refresh === null) return null;
      const pair = await authCalls.refresh(refresh);
      keep(pair);
      return pair.accessToken;
    },
    store(tokens) {
      access = tokens.accessToken;
      writeItem("session", KEYS.accessToken, tokens.accessToken);
      if (tokens.refreshToken) writeItem("local", KEYS.refreshToken, tokens.refreshToken);
    },
    async clear() {
      access = null;
      removeItem("session", KEYS.accessToken);
      removeItem("local", KEYS.refreshToken);
    },
  };
}

export function createTokenStore(): TokenStore {
  return isDesktop() ? desktopTokenStore() : browserTokenStore();
}
