// Small pieces the settings and task screens share: the service calls, a native choice list in the
// design system's look, a settings row, and the guard that asks before unsaved changes are lost.
import { useBlocker } from "@tanstack/react-router";
import { useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode, type SelectHTMLAttributes } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { Button, Card, Dialog, cn } from "../../components/ui";
import { serviceCalls } from "../../lib/api/service";
import { absentFeatures, type Feature } from "../../lib/query";
import { socketConnection } from "../../lib/realtime";

export function useApi() {
  const { apiClient } = useAuth();
  return useMemo(() => serviceCalls(apiClient), [apiClient]);
}

export function useFeatureAbsent(feature: Feature): boolean {
  return useSyncExternalStore(
    (l) => {
      const off = absentFeatures.subscribe(l);
      return () => void off();
    },
    () => absentFeatures.has(feature),
  );
}

export function useSocketConnected(): boolean {
  return useSyncExternalStore(
    (l) => {
      const off = socketConnection.subscribe(l);
      return () => void off();
    },
    socketConnection.get,
  );
}

/** A native choice list in the look of the design system's fields. */
export function Select({ className, children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select
      className={cn(
        "h-8 rounded-[var(--radius-control)] border border-line-strong bg-panel px-2 text-sm text-fg transition-colors duration-150 hover:border-faint focus-visible:border-ring focus-visible:outline-2 focus-visible:outline-ring/30 disabled:opacity-50 aria-invalid:border-danger",
        className,
      )}
      {...rest}
    >
      {children}
    </select>
  );
}

/** A group of settings rows in a card. */
export function SettingsCard({ title, children, description }: { title?: ReactNode; description?: ReactNode; children: ReactNode }) {
  return (
    <section className="mb-6">
      {title && <h2 className="m-0 mb-1 px-1 text-[13px] font-semibold">{title}</h2>}
      {description && <p className="m-0 mb-2 px-1 text-[13px] text-muted">{description}</p>}
      <Card className="divide-y divide-line">{children}</Card>
    </section>
  );
}

/** One setting: its name and line on the left, its control on the right. */
export function SettingRow({ label, description, children, id }: { label: ReactNode; description?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    <div className="flex min-h-14 flex-wrap items-center gap-x-4 gap-y-2 px-4 py-3">
      <div className="min-w-0 flex-1">
        <div id={id} className="text-sm font-medium">
          {label}
        </div>
        {description && <div className="mt-0.5 text-[13px] text-muted">{description}</div>}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}

/**
 * Asks "Discard unsaved changes?" before the page is left with changes; `text` says what would be
 * lost. Saving passes `allow` so the save's own navigation goes through.
 */
export function useUnsavedGuard(dirty: boolean, text: string) {
  const allow = useRef(false);
  const blocker = useBlocker({
    shouldBlockFn: () => dirty && !allow.current,
    enableBeforeUnload: () => dirty && !allow.current,
    withResolver: true,
  });
  useEffect(() => {
    allow.current = false;
  });
  const dialog = (
    <Dialog
      open={blocker.status === "blocked"}
      onOpenChange={(open) => !open && blocker.reset?.()}
      title="Discard unsaved changes?"
      description={text}
      width="sm"
      footer={
        <>
          <Button onClick={() => blocker.reset?.()}>Keep editing</Button>
          <Button variant="danger" onClick={() => blocker.proceed?.()}>
            Discard changes
          </Button>
        </>
      }
    />
  );
  return {
    dialog,
    /** Lets the next navigation through (after a save). */
    allowNext: () => {
      allow.current = true;
    },
  };
}

/** Control-S runs `save`. */
export function useSaveShortcut(save: () => void) {
  const ref = useRef(save);
  ref.current = save;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        ref.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
