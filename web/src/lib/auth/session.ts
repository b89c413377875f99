// The account state of the main page: start-up check, single-flight refresh, refresh before
// expiry, sign-in, sign-out and the forced sign-out after a refused refresh.
import type { QueryClient } from "@tanstack/react-query";
import { authCalls } from "../api/authCalls";
import { createApiClient, singleFlight, type ApiClient } from "../api/client";
import { isSessionRefusal, isTransientFailure } from "../api/errors";
import type { TokenStore } from "../api/tokenStore";
import { expiresSoon, personId, refreshDelay, timerWait, type Profile } from "../api/tokens";
import { setUnsentPerson } from "../unsent";

export const STARTUP_RETRY_DELAY_MS = 4_000;
export const STARTUP_RETRIES = 3;

export interface AuthSnapshot {
  user: Profile | null;
  ready: boolean;
  tokenVersion: number;
}

export interface AuthSessionDeps {
  tokens: TokenStore;
  queryClient: QueryClient;
  currentProfile?: (accessToken: string) => Promise<Profile>;
  signOutCall?: (accessToken: string) => Promise<void>;
  now?: () => number;
  /**
   * Called once at start-up, as soon as an access token is in hand and before the profile is
   * read: the first screen's own reads can start beside the profile's instead of after it.
   */
  onStartupToken?: (client: ApiClient) => void;
}

export class AuthSession {
  readonly apiClient: ApiClient;
  private snapshot: AuthSnapshot = { user: null, ready: false, tokenVersion: 0 };
  private readonly listeners = new Set<() => void>();
  private readonly tokens: TokenStore;
  private readonly queryClient: QueryClient;
  private readonly currentProfile: (accessToken: string) => Promise<Profile>;
  private readonly signOutCall: (accessToken: string) => Promise<void>;
  private readonly now: () => number;
  private readonly onStartupToken: (client: ApiClient) => void;
  private disposed = false;
  private checking = false;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: AuthSessionDeps) {
    this.tokens = deps.tokens;
    this.queryClient = deps.queryClient;
    this.currentProfile = deps.currentProfile ?? authCalls.currentProfile;
    this.signOutCall = deps.signOutCall ?? authCalls.signOut;
    this.now = deps.now ?? Date.now;
    this.onStartupToken = deps.onStartupToken ?? (() => {});
    this.apiClient = createApiClient({
      getAccessToken: () => this.tokens.accessToken(),
      refreshSession: () => this.refreshSession(),
      onAuthFailure: () => this.forcedSignOut(),
    });
  }

  getSnapshot = (): AuthSnapshot => this.snapshot;

  accessToken = (): string | null => this.tokens.accessToken();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(patch: Partial<Omit<AuthSnapshot, "tokenVersion">>, bumpVersion = false): void {
    if (this.disposed) return;
    this.snapshot = {
      ...this.snapshot,
      ...patch,
      tokenVersion: this.snapshot.tokenVersion + (bumpVersion ? 1 : 0),
    };
    if (bumpVersion || "user" in patch) this.armRefreshTimer();
    // Before any screen reads the keeper for the person now signed in.
    setUnsentPerson(this.snapshot.user ? personId(this.snapshot.user, this.tokens.accessToken()) : null);
    this.listeners.forEach((l) => l());
  }

  private signedOutLocally(): void {
    this.queryClient.clear();
    this.update({ user: null }, true);
  }

  /**
   * Gets a new access token; every caller during one refresh shares it. Only a refusal of the
   * stored session signs the person out; any other failure reaches the caller and leaves the
   * session (and the stored refresh token) as it was.
   */
  refreshSession = singleFlight(async (): Promise<boolean> => {
    let token: string | null;
    try {
      token = await this.tokens.rotate();
    } catch (e) {
      if (!isSessionRefusal(e)) throw e;
      await this.tokens.clear().catch(() => {});
      this.signedOutLocally();
      return false;
    }
    if (token === null) return false;
    this.update({}, true);
    return true;
  });

  /** Runs the start-up check once; a later start (a remount) only re-attaches. */
  start(): void {
    this.disposed = false;
    if (this.checking || this.snapshot.ready) {
      this.armRefreshTimer();
      return;
    }
    void this.check(0);
  }

  private async check(attempt: number): Promise<void> {
    this.checking = true;
    try {
      const user = await this.readStartupUser(attempt);
      if (this.disposed) return;
      this.update({ user, ready: true });
    } catch (e) {
      if (this.disposed) return;
      if (isTransientFailure(e) && attempt < STARTUP_RETRIES) {
        this.checking = true;
        this.retryTimer = setTimeout(() => {
          this.retryTimer = null;
          void this.check(attempt + 1);
        }, STARTUP_RETRY_DELAY_MS);
        return;
      }
      // The service could not be asked, or answered oddly: show the sign-in screen but keep the
      // stored session, so the person is signed in again once the service answers.
      this.update({ user: null, ready: true });
    } finally {
      if (this.retryTimer === null) this.checking = false;
    }
  }

  private async readStartupUser(attempt: number): Promise<Profile | null> {
    const hasSession = await this.tokens.hasSession();
    let token = this.tokens.accessToken();
    if (!hasSession && !token) return null;
    if (!token || expiresSoon(token, this.now())) {
      if (!hasSession) {
        await this.tokens.clear().catch(() => {});
        return null;
      }
      if (!(await this.refreshSession())) return null;
      token = this.tokens.accessToken();
      if (!token) return null;
    }
    // The profile is asked for first: nothing is shown before it, and the first connection goes
    // to the first request.
    const profile = this.currentProfile(token);
    if (attempt === 0) this.onStartupToken(this.apiClient);
    try {
      return await profile;
    } catch (e) {
      if (!hasSession) {
        await this.tokens.clear().catch(() => {});
        return null;
      }
      if (isTransientFailure(e)) throw e;
      if (!(await this.refreshSession())) return null;
      const fresh = this.tokens.accessToken();
      if (!fresh) return null;
      return await this.currentProfile(fresh);
    }
  }

  private armRefreshTimer(): void {
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
    const token = this.tokens.accessToken();
    if (this.disposed || !this.snapshot.ready || !this.snapshot.user || !token) return;
    const delay = refreshDelay(token, this.now());
    if (delay === null) return;
    // A far expiry is reached in steps a timer can hold; each step re-arms until it is due.
    const wait = timerWait(delay);
    this.refreshTimer = setTimeout(() => {
      this.refreshTimer = null;
      if (wait < delay) {
        this.armRefreshTimer();
        return;
      }
      this.refreshSession().catch(() => {});
    }, wait);
  }

  loginWithTokens = (tokens: { accessToken: string; refreshToken?: string | null }, user: Profile): void => {
    void this.queryClient.cancelQueries();
    this.queryClient.clear();
    this.tokens.store(tokens);
    this.update({ user, ready: true }, true);
  };

  logout = async (): Promise<void> => {
    const token = this.tokens.accessToken();
    if (token) await this.signOutCall(token).catch(() => {});
    await this.tokens.clear().catch(() => {});
    this.signedOutLocally();
  };

  /** After a refused refresh: no sign-out call, nothing awaited. */
  forcedSignOut = (): void => {
    this.tokens.clear().catch(() => {});
    this.signedOutLocally();
  };

  updateUser = (patch: Partial<Profile>): void => {
    if (this.snapshot.user) this.update({ user: { ...this.snapshot.user, ...patch } });
  };

  /** Stops pending repeats and timers; late answers are ignored. */
  dispose(): void {
    this.disposed = true;
    if (this.retryTimer !== null) {
      clearTimeout(this.retryTimer);
      this.retryTimer = null;
      this.checking = false;
    }
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }
}
