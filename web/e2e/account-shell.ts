// The account commands of a fake shell, answered against the fake web service the way the real
// shell does: it keeps the refresh token, hands the page access tokens, and runs the browser
// sign-in with a proof key.
import { createHash, randomBytes } from "node:crypto";
import type { Control } from "./fake-service";
import { ShellRefusal } from "./harness";

function pairOf(body: any): { access: string; refresh: string } | null {
  const access = body?.tokens?.access ?? body?.accessToken ?? body?.access;
  const refresh = body?.tokens?.refresh ?? body?.refreshToken ?? body?.refresh;
  return typeof access === "string" && access && typeof refresh === "string" && refresh ? { access, refresh } : null;
}

export class AccountShell {
  refreshToken: string | null = null;
  counts: Record<string, number> = {};
  /** Set to hold the browser sign-in until the test lets it go on. */
  beforeBrowserReturn: (() => Promise<void>) | null = null;

  constructor(private readonly control: Control) {}

  async signIn(email = "person@example.com") {
    const pair = await this.control.tokens(email);
    this.refreshToken = pair.refresh;
    return pair;
  }

  private async storeSignIn(status: number, body: any) {
    if (status < 200 || status > 299) throw new ShellRefusal({ body: body ?? null, code: "api", status });
    const pair = pairOf(body);
    if (!pair) throw new ShellRefusal({ code: "bad_response" });
    this.refreshToken = pair.refresh;
    this.accessToken = pair.access;
    return { accessToken: pair.access, user: body.user ?? body };
  }

  /** The token the shell holds, as the real shell keeps the last one it handed out. */
  accessToken: string | null = null;

  private async refresh(): Promise<string | null> {
    if (this.refreshToken === null) return null;
    const answer = await this.control.api("POST", "/auth/refresh-tokens", { refreshToken: this.refreshToken });
    if (answer.status === 400 || answer.status === 401 || answer.status === 403) {
      this.refreshToken = null;
      this.accessToken = null;
      throw new ShellRefusal({ code: "expired" });
    }
    if (answer.status < 200 || answer.status > 299) throw new ShellRefusal({ code: "network" });
    const pair = pairOf(answer.body);
    if (!pair) throw new ShellRefusal({ code: "bad_response" });
    this.refreshToken = pair.refresh;
    this.accessToken = pair.access;
    return pair.access;
  }

  handle = async (cmd: string, args: any): Promise<unknown> => {
    this.counts[cmd] = (this.counts[cmd] ?? 0) + 1;
    switch (cmd) {
      case "app_config":
        return { version: "0.2.15", apiBaseUrl: "https://api.tevlumen.ai" };
      case "auth_has_session":
        return this.refreshToken !== null;
      case "auth_access_token":
        // The shell's own token while it is usable (it got one as it started), else a new one.
        if (this.accessToken !== null && this.refreshToken !== null) return this.accessToken;
        return this.refresh();
      case "auth_refresh":
        return this.refresh();
      case "auth_sign_out":
        this.refreshToken = null;
        this.accessToken = null;
        return null;
      case "auth_verify_otp": {
        const answer = await this.control.api("POST", "/auth/verify-otp", { email: String(args.email).trim(), token: String(args.code).trim() });
        return this.storeSignIn(answer.status, answer.body);
      }
      case "auth_oauth_start": {
        const verifier = randomBytes(32).toString("base64url");
        const challenge = createHash("sha256").update(verifier).digest("base64url");
        const state = randomBytes(16).toString("base64url");
        const start = await this.control.api<{ url: string }>(
          "GET",
          `/auth/oauth/${args.provider}?client=desktop&code_challenge=${challenge}&state=${state}`,
        );
        if (start.status !== 200) throw new ShellRefusal({ body: start.body ?? null, code: "api", status: start.status });
        // "The browser": the provider's page sends it back to the application's link.
        const page = await this.control.fetchAbsolute(start.body.url);
        const link = new URL(String(page.headers.location));
        if (this.beforeBrowserReturn) await this.beforeBrowserReturn();
        if (link.searchParams.get("state") !== state) throw new ShellRefusal({ code: "denied" });
        const answer = await this.control.api("POST", "/auth/oauth/exchange", {
          code: link.searchParams.get("code"),
          codeVerifier: verifier,
          provider: args.provider,
        });
        return this.storeSignIn(answer.status, answer.body);
      }
      case "auth_oauth_cancel":
        return null;
      default:
        return null;
    }
  };
}
