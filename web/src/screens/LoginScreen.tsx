import { useRouter } from "@tanstack/react-router";
import { useEffect, useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { useAuth } from "../lib/auth/AuthProvider";
import { authCalls } from "../lib/api/authCalls";
import { desktopAuth } from "../lib/api/desktopAuth";
import { desktopSignInError, DesktopAuthError, messageOr } from "../lib/api/errors";
import { isDesktop } from "../lib/desktop";
import { appPath, assignExternal } from "../lib/links";
import { AuthCard } from "./AuthCard";
import { SignInCard, type SignInProvider, type SignInStep } from "./SignInCard";
import { takePrerenderedSignIn, type PrerenderedSignIn } from "./signInPrerender";

const PROVIDER_NAMES: Record<SignInProvider, string> = { google: "Google", apple: "Apple" };

export function LoginScreen({ redirect }: { redirect?: string }) {
  const { ready, isAuthenticated, loginWithTokens } = useAuth();
  const router = useRouter();
  const desktop = isDesktop();
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [step, setStep] = useState<SignInStep>("email");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [waitingFor, setWaitingFor] = useState<SignInProvider | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Once the account check has answered, this form takes the place of the pre-rendered one, with
  // the address typed into it and its focus; leaving the screen any other way removes it too.
  const emailInput = useRef<HTMLInputElement>(null);
  const carried = useRef<PrerenderedSignIn | null>(null);
  useLayoutEffect(() => {
    if (!ready) return;
    const taken = takePrerenderedSignIn();
    if (taken === null) return;
    carried.current = taken;
    setEmail(taken.email);
  }, [ready]);
  useLayoutEffect(() => {
    const taken = carried.current;
    const input = emailInput.current;
    if (taken === null || input === null || input.value !== taken.email) return;
    carried.current = null;
    if (taken.focused) input.focus();
  });
  useEffect(() => () => void takePrerenderedSignIn(), []);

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

  const onProvider = (provider: SignInProvider) => {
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

  return (
    <SignInCard
      email={email}
      code={code}
      step={step}
      busy={busy}
      error={error}
      emailRef={emailInput}
      onEmailChange={(value) => {
        setEmail(value);
        if (step === "code") {
          setStep("email");
          setCode("");
          setError(null);
        }
      }}
      onCodeChange={setCode}
      onSubmit={onSubmit}
      onResend={() => void run(() => authCalls.resendCode(email.trim()), "Could not send code")}
      onProvider={onProvider}
    />
  );
}
