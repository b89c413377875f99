import { Link, useRouter } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { useAuth } from "../lib/auth/AuthProvider";
import { authCalls, type SignIn } from "../lib/api/authCalls";
import { messageOr } from "../lib/api/errors";
import { AuthCard } from "./AuthCard";
import { takeFragmentParams } from "./fragment";

export interface OAuthCallbackSearch {
  code?: string;
  state?: string;
  provider?: string;
  error?: string;
}

export function OAuthCallbackScreen({ search }: { search: OAuthCallbackSearch }) {
  const { loginWithTokens } = useAuth();
  const router = useRouter();
  const [failure, setFailure] = useState<string | null>(null);
  // The callback runs once per visit; answers that arrive after the screen is gone are dropped.
  const latest = useRef({ search, loginWithTokens, router });
  latest.current = { search, loginWithTokens, router };
  const attempt = useRef<Promise<SignIn> | null>(null);

  useEffect(() => {
    let alive = true;
    const { search: params } = latest.current;
    const fragment = takeFragmentParams();
    const error = params.error ?? fragment.get("error");
    const accessToken = fragment.get("access_token");
    if (error) {
      setFailure(fragment.get("error_description") || error);
      return;
    }
    if (!accessToken) {
      setFailure("Missing access token.");
      return;
    }
    // One exchange per visit, even when the screen is mounted again while it runs.
    attempt.current ??= authCalls.providerCallback(
      params.provider ?? "google",
      accessToken,
      fragment.get("refresh_token"),
      params.state ?? null,
    );
    attempt.current.then(
      (signIn) => {
        if (!alive) return;
        latest.current.loginWithTokens(signIn.tokens, signIn.user);
        latest.current.router.history.replace("/");
      },
      (e) => {
        if (alive) setFailure(messageOr(e, "Sign-in failed"));
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  if (failure !== null) {
    return (
      <AuthCard title="We couldn’t sign you in">
        <p role="alert">{failure}</p>
        <Link to="/login">Back to login</Link>
      </AuthCard>
    );
  }
  return (
    <AuthCard title="Signing you in">
      <p>Completing sign-in…</p>
    </AuthCard>
  );
}
