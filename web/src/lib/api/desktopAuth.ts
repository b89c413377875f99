// The shell's sign-in commands (desktop mode only); failures become DesktopAuthError values.
import { invoke } from "../desktop";
import { toDesktopAuthError } from "./errors";
import type { Profile } from "./tokens";

export interface DesktopSignIn {
  accessToken: string;
  user: Profile;
}

function call<T>(cmd: string, args?: Record<string, unknown>, asked?: Promise<unknown>): Promise<T> {
  return ((asked as Promise<T> | undefined) ?? invoke<T>(cmd, args)).catch((e: unknown) => {
    throw toDesktopAuthError(e);
  });
}

function signIn(answer: unknown): DesktopSignIn {
  const a = (answer ?? {}) as { accessToken?: unknown; user?: unknown };
  if (typeof a.accessToken !== "string" || a.accessToken === "") throw toDesktopAuthError({ code: "bad_response" });
  const user = a.user !== null && typeof a.user === "object" ? (a.user as Profile) : {};
  return { accessToken: a.accessToken, user };
}

export const desktopAuth = {
  /** `asked`: the shell's answer when it was asked ahead. */
  hasSession: (asked?: Promise<unknown>) => call<unknown>("auth_has_session", undefined, asked).then((v) => v === true),
  refresh: () => call<unknown>("auth_refresh").then((v) => (typeof v === "string" && v !== "" ? v : null)),
  /** A usable access token: the shell's own when it holds one, refreshed only when needed. */
  accessToken: (asked?: Promise<unknown>) =>
    call<unknown>("auth_access_token", undefined, asked).then((v) => (typeof v === "string" && v !== "" ? v : null)),
  verifyOtp: (email: string, code: string) => call<unknown>("auth_verify_otp", { email, code }).then(signIn),
  signInWithProvider: (provider: "google" | "apple") => call<unknown>("auth_oauth_start", { provider }).then(signIn),
  cancelProviderSignIn: () => call<void>("auth_oauth_cancel"),
  signOut: () => call<void>("auth_sign_out"),
};
