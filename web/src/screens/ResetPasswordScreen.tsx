import { Link, useRouter } from "@tanstack/react-router";
import { useState, type FormEvent } from "react";
import { useAuth } from "../lib/auth/AuthProvider";
import { authCalls } from "../lib/api/authCalls";
import { messageOr } from "../lib/api/errors";
import { AuthCard } from "./AuthCard";
import { takeFragmentParams } from "./fragment";

export interface ResetPasswordSearch {
  code?: string;
  error?: string;
}

const MIN_LENGTH = 8;

export function ResetPasswordScreen({ search }: { search: ResetPasswordSearch }) {
  const { loginWithTokens } = useAuth();
  const router = useRouter();
  // Read once, before the fragment is removed from the address bar.
  const [link] = useState(() => {
    const fragment = takeFragmentParams();
    return {
      accessToken: fragment.get("access_token"),
      refreshToken: fragment.get("refresh_token"),
      error: search.error ?? fragment.get("error"),
    };
  });
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (!link.accessToken || !link.refreshToken || link.error) {
    return (
      <AuthCard title="This reset link isn’t valid">
        <p>It may have expired. Please request a new one.</p>
        <Link to="/login">Back to login</Link>
      </AuthCard>
    );
  }

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (password.length < MIN_LENGTH) {
      setError("Password must be at least 8 characters.");
      return;
    }
    if (password !== confirm) {
      setError("Passwords do not match.");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const signIn = await authCalls.resetPassword(link.accessToken!, link.refreshToken!, password);
      loginWithTokens(signIn.tokens, signIn.user);
      router.history.replace("/");
    } catch (failure) {
      setError(messageOr(failure, "Could not reset your password."));
      setBusy(false);
    }
  };

  return (
    <AuthCard title="Reset your password">
      <p>Choose a new password for your Tev account.</p>
      <form onSubmit={onSubmit} noValidate>
        <label>
          New password
          <input
            type="password"
            name="password"
            autoComplete="new-password"
            placeholder="At least 8 characters"
            minLength={MIN_LENGTH}
            value={password}
            disabled={busy}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <label>
          Confirm password
          <input
            type="password"
            name="confirm"
            autoComplete="new-password"
            placeholder="Re-enter your new password"
            minLength={MIN_LENGTH}
            value={confirm}
            disabled={busy}
            onChange={(e) => setConfirm(e.target.value)}
          />
        </label>
        {error !== null && (
          <p role="alert" className="error">
            {error}
          </p>
        )}
        <button type="submit" disabled={busy}>
          {busy ? "Saving…" : "Save new password"}
        </button>
      </form>
    </AuthCard>
  );
}
