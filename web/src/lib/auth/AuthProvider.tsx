import type { QueryClient } from "@tanstack/react-query";
import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import type { ApiClient } from "../api/client";
import { createTokenStore } from "../api/tokenStore";
import type { Profile } from "../api/tokens";
import { AuthSession } from "./session";

export interface AuthValue {
  user: Profile | null;
  ready: boolean;
  isAuthenticated: boolean;
  tokenVersion: number;
  apiClient: ApiClient;
  accessToken: () => string | null;
  loginWithTokens: (tokens: { accessToken: string; refreshToken?: string | null }, user: Profile) => void;
  logout: () => Promise<void>;
  refreshSession: () => Promise<boolean>;
  updateUser: (patch: Partial<Profile>) => void;
}

const AuthContext = createContext<AuthValue | null>(null);

/**
 * The page's account session, its start-up check already running: the page's script starts it
 * before the first render, so the check's calls do not wait for the whole tree to render.
 */
export function startAuthSession(
  queryClient: QueryClient,
  /** The first screen's reads that may start beside the start-up profile read. */
  onStartupToken?: (client: ApiClient) => void,
): AuthSession {
  const session = new AuthSession({ tokens: createTokenStore(), queryClient, onStartupToken });
  session.start();
  return session;
}

export function AuthProvider({ children, session }: { children: ReactNode; session: AuthSession }) {
  useEffect(() => {
    session.start();
    return () => session.dispose();
  }, [session]);
  const snapshot = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const value = useMemo<AuthValue>(
    () => ({
      user: snapshot.user,
      ready: snapshot.ready,
      isAuthenticated: snapshot.ready && snapshot.user !== null,
      tokenVersion: snapshot.tokenVersion,
      apiClient: session.apiClient,
      accessToken: session.accessToken,
      loginWithTokens: session.loginWithTokens,
      logout: session.logout,
      refreshSession: session.refreshSession,
      updateUser: session.updateUser,
    }),
    [snapshot, session],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (value === null) throw new Error("useAuth must be used within AuthProvider");
  return value;
}
