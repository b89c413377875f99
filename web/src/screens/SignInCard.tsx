import type { FormEvent, Ref } from "react";
import { AuthCard } from "./AuthCard";

export type SignInStep = "email" | "code";
export type SignInProvider = "google" | "apple";

export interface SignInCardProps {
  email: string;
  code: string;
  step: SignInStep;
  busy: boolean;
  error: string | null;
  emailRef?: Ref<HTMLInputElement>;
  onEmailChange?: (value: string) => void;
  onCodeChange?: (value: string) => void;
  onSubmit?: (e: FormEvent) => void;
  onResend?: () => void;
  onProvider?: (provider: SignInProvider) => void;
}

/**
 * The sign-in form as drawn. It is also written into the sign-in page when the pages are built
 * (with the first step's values and no handlers), so it stays free of hooks and context.
 */
export function SignInCard({
  email,
  code,
  step,
  busy,
  error,
  emailRef,
  onEmailChange,
  onCodeChange,
  onSubmit,
  onResend,
  onProvider,
}: SignInCardProps) {
  const submitDisabled = busy || email.trim() === "" || (step === "code" && code.trim() === "");
  return (
    <AuthCard title="Sign in to Tev">
      <form onSubmit={onSubmit} noValidate>
        <label>
          Email
          <input
            ref={emailRef}
            type="email"
            name="email"
            required
            autoComplete="email"
            value={email}
            onChange={(e) => onEmailChange?.(e.target.value)}
          />
        </label>
        {step === "code" && (
          <>
            <label>
              One-time code
              <input
                name="code"
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder="6-digit code from your email"
                autoFocus
                value={code}
                onChange={(e) => onCodeChange?.(e.target.value)}
              />
            </label>
            <button type="button" className="link" disabled={busy} onClick={onResend}>
              Resend code
            </button>
          </>
        )}
        {error !== null && (
          <p role="alert" className="error">
            {error}
          </p>
        )}
        <button type="submit" disabled={submitDisabled}>
          {busy ? "Just a moment…" : "Continue"}
        </button>
      </form>
      <div className="divider">or</div>
      <button type="button" disabled={busy} onClick={() => onProvider?.("google")}>
        Continue with Google
      </button>
      <button type="button" disabled={busy} onClick={() => onProvider?.("apple")}>
        Continue with Apple
      </button>
      <p className="footer">
        {step === "code" ? `We sent a code to ${email.trim()}` : "New to Tev? Your first code creates your account."}
      </p>
    </AuthCard>
  );
}
