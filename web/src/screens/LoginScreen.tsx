import { useRouter } from "@tanstack/react-router";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useAuth } from "../lib/auth/AuthProvider";
import { authCalls } from "../lib/api/authCalls";
import { desktopAuth } from "../lib/api/desktopAuth";
import { desktopSignInError, DesktopAuthError, messageOr } from "../lib/api/errors";
import { isDesktop } from "../lib/desktop";
import { appPath, assignExternal } from "../lib/links";
import { AuthCard } from "./AuthCard";

type Provider = "google" | "apple";
const PROVIDER_NAMES: Record<Provider, string> = { google: "Google", apple: "Apple" };

export function LoginScreen({ redirect }: { redirect?: string }) {
  const { ready, isAuthenticated, loginWithTokens } = useAuth();
  const router = useRouter();
  const desktop = isDesktop();
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [step, setStep] = useState<"email" | "code">("email");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [waitingFor, setWaitingFor] = useState<Provider | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Only a path of this app is followed; anything else lands on "/".
  const target = appPath(redirect) ?? "/";
  useEffect(() => {
    if (ready && isAuthenticated) router.history.replace(target);
  }, [ready, isAuthenticated, router, target]);

  if (!ready) return <AuthCard title="Tev">Loading…</AuthCard>;

  const run = async (work: () => Promise<void>, fallback: string) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      if (alive.current) setError(messageOr(e, fallback));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    const address = email.trim();
    if (step === "email") {
      void run(async () => {
        await authCalls.sendCode(address);
        if (alive.current) setStep("code");
      }, "Could not send code");
      return;
    }
    void run(async () => {
      if (desktop) {
        let signIn;
        try {
          signIn = await desktopAuth.verifyOtp(address, code.trim());
        } catch (failure) {
          throw desktopSignInError(failure);
        }
        if (alive.current) loginWithTokens({ accessToken: signIn.accessToken }, signIn.user);
      } else {
        const signIn = await authCalls.verifyCode(address, code.trim());
        if (alive.current) loginWithTokens(signIn.tokens, signIn.user);
      }
    }, "Invalid code");
  };

  const onProvider = (provider: Provider) => {
    if (desktop) {
      setWaitingFor(provider);
      void run(async () => {
        try {
          const signIn = await desktopAuth.signInWithProvider(provider);
          if (alive.current) loginWithTokens({ accessToken: signIn.accessToken }, signIn.user);
        } catch (failure) {
          if (failure instanceof DesktopAuthError && failure.code === "cancelled") return;
          throw desktopSignInError(failure);
        } finally {
          if (alive.current) setWaitingFor(null);
        }
      }, "Sign-in failed");
      return;
    }
    void run(async () => {
      const url = await authCalls.providerUrl(provider);
      if (!assignExternal(url)) throw new Error("OAuth failed to start");
    }, "OAuth failed to start");
  };

  if (waitingFor !== null) {
    return (
      <AuthCard title="Sign in to Tev">
        <p>
          Finish signing in with {PROVIDER_NAMES[waitingFor]} in your browser.
        </p>
        <button type="button" onClick={() => void desktopAuth.cancelProviderSignIn().catch(() => {})}>
          Cancel
        </button>
      </AuthCard>
    );
  }

  const submitDisabled = busy || email.trim() === "" || (step === "code" && code.trim() === "");
  return (
    <AuthCard title="Sign in to Tev">
      <form onSubmit={onSubmit} noValidate>
        <label>
          Email
          <input
            type="email"
            name="email"
            required
            autoComplete="email"
            value={email}
            onChange={(e) => {
              setEmail(e.target.value);
              if (step === "code") {
                setStep("email");
                setCode("");
                setError(null);
              }
            }}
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
                onChange={(e) => setCode(e.target.value)}
              />
            </label>
            <button
              type="button"
              className="link"
              disabled={busy}
              onClick={() => void run(() => authCalls.resendCode(email.trim()), "Could not send code")}
            >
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
      <button type="button" disabled={busy} onClick={() => onProvider("google")}>
        Continue with Google
      </button>
      <button type="button" disabled={busy} onClick={() => onProvider("apple")}>
        Continue with Apple
      </button>
      <p className="footer">
        {step === "code" ? `We sent a code to ${email.trim()}` : "New to Tev? Your first code creates your account."}
      </p>
    </AuthCard>
  );
}
