// Sign-in paths: one-time code, refresh, sign-out, browser sign-in for the desktop shell (PKCE)
// and for the browser page, password reset, and the current profile.

import { randomBytes } from "node:crypto";
import { sameText, sha256Base64url } from "../lib/service.js";

/** The one code the fake service accepts for every address. */
export const VALID_CODE = "123456";

function text(value) {
  return typeof value === "string" ? value : "";
}

function signInAnswer(service, user) {
  const pair = service.issueTokens(user.id);
  return { tokens: { access: pair.access, refresh: pair.refresh }, user };
}

export default function register(service) {
  service.onReset((s) => {
    s.oauthStarts = new Map(); // state -> { provider, challenge, code }
    s.oauthCodes = new Map(); // code -> { provider, challenge, email }
    s.providerTokens = new Map(); // provider access token -> email
  });

  service.route("POST", "/auth/login-email", (req, res) => {
    if (!text(req.body?.email).includes("@")) {
      res.json(400, { error: { message: "Enter a valid email address", code: "invalid_email" } });
      return;
    }
    res.empty(204);
  });

  service.route("POST", "/auth/resend-otp", (req, res) => {
    if (!text(req.body?.email).includes("@")) {
      res.json(400, { error: { message: "Enter a valid email address", code: "invalid_email" } });
      return;
    }
    res.empty(204);
  });

  service.route("POST", "/auth/verify-otp", (req, res) => {
    const email = text(req.body?.email);
    if (!email.includes("@") || !sameText(text(req.body?.token), VALID_CODE)) {
      res.json(401, { error: { message: "That code is not valid", code: "otp_invalid" } });
      return;
    }
    res.json(200, signInAnswer(service, service.userByEmail(email)));
  });

  service.route("POST", "/auth/refresh-tokens", (req, res) => {
    const next = service.rotateRefreshToken(text(req.body?.refreshToken));
    if (!next) {
      res.json(401, { error: { message: "Refresh token is not valid", code: "invalid_refresh_token" } });
      return;
    }
    res.json(200, { accessToken: next.access, refreshToken: next.refresh });
  });

  service.route("POST", "/auth/logout", (req, res) => {
    if (!service.userForToken(req.bearer)) {
      res.json(401, { error: { message: "Unauthorized" } });
      return;
    }
    service.accessTokens.delete(req.bearer);
    res.empty(204);
  });

  // Browser sign-in of the desktop shell: start (with the PKCE challenge), the provider's page,
  // which sends the browser to the application's link, and the exchange of code and verifier.
  service.route("GET", "/auth/oauth/:provider", (req, res) => {
    const { provider } = req.params;
    const { client, code_challenge: challenge, state } = req.query;
    if (provider !== "google" && provider !== "apple") {
      res.json(400, { error: { message: "Unknown provider" } });
      return;
    }
    if (client !== "desktop" || !challenge || !state) {
      res.json(400, { error: { message: "client, code_challenge and state are required" } });
      return;
    }
    service.oauthStarts.set(state, { provider, challenge });
    const host = req.headers.host;
    res.json(200, {
      url: `https://${host}/__fake-provider/authorize?client=desktop&state=${encodeURIComponent(state)}`,
    });
  });

  service.route("POST", "/auth/oauth/exchange", (req, res) => {
    const code = text(req.body?.code);
    const entry = service.oauthCodes.get(code);
    if (!entry || entry.provider !== req.body?.provider) {
      res.json(400, { error: { message: "Invalid sign-in code", code: "invalid_code" } });
      return;
    }
    service.oauthCodes.delete(code);
    if (!sameText(sha256Base64url(text(req.body?.codeVerifier)), entry.challenge)) {
      res.json(400, { error: { message: "Code verifier does not match", code: "invalid_verifier" } });
      return;
    }
    res.json(200, signInAnswer(service, service.userByEmail(entry.email)));
  });

  // Browser sign-in of the page in a plain browser: the provider's address, then the callback
  // with the provider's tokens that the page read from its address fragment.
  service.route("GET", "/auth/oauth/:provider/url", (req, res) => {
    const { provider } = req.params;
    if (provider !== "google" && provider !== "apple") {
      res.json(400, { error: { message: "Unknown provider" } });
      return;
    }
    const origin = req.headers.origin ?? "";
    res.json(200, {
      url:
        `https://${req.headers.host}/__fake-provider/authorize?client=web&provider=${provider}` +
        `&return_to=${encodeURIComponent(origin)}`,
    });
  });

  service.route("POST", "/auth/oauth/callback", (req, res) => {
    const email = service.providerTokens.get(text(req.body?.accessToken));
    if (!email) {
      res.json(401, { error: { message: "The provider's sign-in was not accepted", code: "invalid_provider_token" } });
      return;
    }
    service.providerTokens.delete(text(req.body?.accessToken));
    res.json(200, signInAnswer(service, service.userByEmail(email)));
  });

  // The provider's page: signs in "<provider>.person@example.com" at once.
  service.rawRoute("GET", "/__fake-provider/authorize", (req, res) => {
    if (req.query.client === "desktop") {
      const start = service.oauthStarts.get(req.query.state ?? "");
      if (!start) {
        res.send(400, "unknown sign-in", { "content-type": "text/plain" });
        return;
      }
      service.oauthStarts.delete(req.query.state);
      const code = randomBytes(16).toString("base64url");
      service.oauthCodes.set(code, { ...start, email: `${start.provider}.person@example.com` });
      const link = `tevlumen://oauth/callback?state=${encodeURIComponent(req.query.state)}&code=${code}`;
      res.json(302, { redirect: link }, { location: link });
      return;
    }
    const provider = req.query.provider === "apple" ? "apple" : "google";
    const returnTo = req.query.return_to ?? "";
    if (!/^https?:\/\/[^/]+$/.test(returnTo)) {
      res.send(400, "return_to must be an origin", { "content-type": "text/plain" });
      return;
    }
    const token = randomBytes(16).toString("base64url");
    service.providerTokens.set(token, `${provider}.person@example.com`);
    res.send(302, "", {
      location: `${returnTo}/oauth/callback?provider=${provider}#access_token=${token}&refresh_token=provider-refresh&token_type=bearer`,
    });
  });

  // Password reset: the link's tokens are provider tokens made by the control path.
  service.route("POST", "/auth/reset-password", (req, res) => {
    const email = service.providerTokens.get(text(req.body?.accessToken));
    const password = text(req.body?.password);
    if (!email) {
      res.json(401, { error: { message: "This reset link has expired", code: "invalid_reset" } });
      return;
    }
    if (password.length < 8) {
      res.json(422, { error: { message: "Password is too short", code: "weak_password" } });
      return;
    }
    service.providerTokens.delete(text(req.body?.accessToken));
    res.json(200, signInAnswer(service, service.userByEmail(email)));
  });

  service.route("GET", "/users/me", (req, res) => {
    const user = service.requireUser(req, res);
    if (user) res.json(200, { user });
  });

  // The device's time zone, sent by the page when the person chose none.
  service.route("PATCH", "/users/me", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    if (typeof req.body?.timezone === "string") user.timezone = req.body.timezone;
    res.json(200, { user });
  });
}
