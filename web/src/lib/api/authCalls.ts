// Sign-in calls: plain JSON requests that do not go through the authorised client.
import { apiUrl } from "../env";
import { fetchWithin } from "./deadline";
import { ApiError, readApiError } from "./errors";
import { currentProfile, readTokenPair, signInProfile, type Profile, type TokenPair } from "./tokens";

export interface SignIn {
  tokens: TokenPair;
  user: Profile;
}

async function post(path: string, body?: Record<string, unknown>, headers: Record<string, string> = {}): Promise<unknown> {
  const init: RequestInit = {
    method: "POST",
    headers: body === undefined ? headers : { "Content-Type": "application/json", ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  };
  return fetchWithin(apiUrl(path), init, async (response) => {
    if (!response.ok) throw await readApiError(response);
    const text = await response.text();
    return text.trim() === "" ? undefined : (JSON.parse(text) as unknown);
  });
}

async function signIn(path: string, body: Record<string, unknown>): Promise<SignIn> {
  const answer = await post(path, body);
  return { tokens: readTokenPair(answer), user: signInProfile(answer) };
}

export const authCalls = {
  sendCode: async (email: string) => void (await post("/auth/login-email", { email })),
  resendCode: async (email: string) => void (await post("/auth/resend-otp", { email })),
  verifyCode: (email: string, token: string) => signIn("/auth/verify-otp", { email, token }),
  refresh: async (refreshToken: string): Promise<TokenPair> => readTokenPair(await post("/auth/refresh-tokens", { refreshToken })),
  /** Sign-out at the service; a 401 counts as success (the token is no longer valid anyway). */
  signOut: async (accessToken: string) => {
    try {
      await post("/auth/logout", undefined, { Authorization: `Bearer ${accessToken}` });
    } catch (e) {
      if (!(e instanceof ApiError && e.status === 401)) throw e;
    }
  },
  providerUrl: async (provider: string): Promise<string> => {
    const answer = await fetchWithin(apiUrl(`/auth/oauth/${encodeURIComponent(provider)}/url`), {}, async (response) => {
      if (!response.ok) throw await readApiError(response);
      return (await response.json()) as { url?: unknown };
    });
    if (typeof answer?.url !== "string" || answer.url === "") {
      throw new ApiError("OAuth URL missing from response", 500, answer);
    }
    return answer.url;
  },
  providerCallback: (provider: string, accessToken: string, refreshToken: string | null, state: string | null) => {
    const body: Record<string, unknown> = { provider, accessToken };
    if (refreshToken) body.refreshToken = refreshToken;
    if (state) body.state = state;
    return signIn("/auth/oauth/callback", body);
  },
  resetPassword: (accessToken: string, refreshToken: string, password: string) =>
    signIn("/auth/reset-password", { accessToken, refreshToken, password }),
  currentProfile: async (accessToken: string): Promise<Profile> => {
    const answer = await fetchWithin(apiUrl("/users/me"), { headers: { Authorization: `Bearer ${accessToken}` } }, async (response) => {
      if (!response.ok) throw await readApiError(response);
      return (await response.json()) as unknown;
    });
    return currentProfile(answer);
  },
};
