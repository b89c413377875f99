import { Link, useRouter } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { useAuth } from "../auth/AuthProvider";
import { authCalls } from "../lib/api/authCalls";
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
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    let alive = true;
    const fragment = takeFragmentParams();
    const error = search.error ?? fragment.get("error");
    const accessToken = fragment.get("access_token");
    if (error) {
      setFailure(fragment.get("error_description") || error);
      return;
    }
    if (!accessToken) {
      setFailure("Missing access token.");
      return;
    }
    authCalls
      .providerCallback(search.provider ?? "google", accessToken, fragment.get("refresh_token"), search.state ?? null)
      .then(
        (signIn) => {
          if (!alive) return;
          loginWithTokens(signIn.tokens, signIn.user);
          router.history.replace("/");
        },
        (e) => {
          if (alive) setFailure(messageOr(e, "Sign-in failed"));
        },
      );
    return () => {
      alive = false;
    };
  }, [search, loginWithTokens, router]);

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
