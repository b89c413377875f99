// The getting-started checklist in the navigation rail.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate, useRouterState } from "@tanstack/react-router";
import { Check, ChevronDown, PartyPopper, X } from "lucide-react";
import { lazy, Suspense, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { IconButton, cn } from "../../components/ui";
import { useApi } from "../../lib/api/useApi";
import { isDesktop, notificationBridge, recorderBridge } from "../../lib/desktop";
import { queryKeys } from "../../lib/query";
import { createStore, readGettingStarted, writeGettingStarted, type GettingStarted, type Store } from "../../lib/storage";
import { usePersonId } from "../../shell/person";
import { useMeeting } from "../detection/store";
import { notificationAccessKey, requestNotificationAccess } from "../detection/notificationAccess";
import { errorNotice } from "../../lib/notices";
import { recorderSnapshot } from "../recorder/store";
import { autoRecordOn, checklistView, type Facts, type StepId } from "./checklist";

const ImportDialog = lazy(() => import("../import/ImportDialog").then((m) => ({ default: m.ImportDialog })));

const stores = new Map<string, Store<GettingStarted>>();

// The celebration outlives the rail (hidden in narrow windows) until the person dismisses it.
const celebrating = createStore<ReadonlySet<string>>(
  () => new Set(),
  () => {},
);

/** The person's stored checklist record, shared by every view of the page. */
export function gettingStartedStore(person: string): Store<GettingStarted> {
  let store = stores.get(person);
  if (!store) {
    store = createStore(
      () => readGettingStarted(person),
      (value) => writeGettingStarted(person, value),
    );
    stores.set(person, store);
  }
  return store;
}

function markVisited(store: Store<GettingStarted>, id: StepId) {
  const state = store.get();
  if (!state.visited.includes(id)) store.set({ ...state, visited: [...state.visited, id] });
}

function useFacts(desktop: boolean, visited: readonly string[]): Facts {
  const api = useApi();
  const meetings = useQuery({
    queryKey: queryKeys.meetings.list({ limit: 1 }),
    queryFn: ({ signal }) => api.meetings.list({ limit: 1 }, signal),
    staleTime: 60_000,
  });
  const chats = useQuery({
    queryKey: queryKeys.chat.sessions("global", null),
    queryFn: ({ signal }) => api.chat.sessions("global", undefined, signal),
  });
  const apps = useQuery({
    queryKey: queryKeys.integrations(),
    queryFn: ({ signal }) => api.integrations.list(signal),
    staleTime: 30_000,
    enabled: !desktop,
  });
  // The desktop's answer is never taken as fresh: the person may change it in the desktop's
  // settings at any time, so it is read again whenever the window gains focus.
  const access = useQuery({
    queryKey: notificationAccessKey(),
    queryFn: () => notificationBridge.access(),
    staleTime: 0,
    refetchOnWindowFocus: "always",
    enabled: desktop,
  });
  const alerts = useQuery({
    queryKey: queryKeys.userSettings(),
    queryFn: ({ signal }) => api.account.settings(signal),
    staleTime: 60_000,
    enabled: desktop,
  });
  const autoRecord = useMeeting((s) => autoRecordOn(s.settings, s.loaded));
  return {
    meetings: meetings.data ? Math.max(meetings.data.totalResults, meetings.data.results.length) : undefined,
    chats: chats.data?.length,
    connectedApps: apps.data?.filter((a) => a.status === "connected").length,
    autoRecord: desktop ? autoRecord : undefined,
    notificationAccess: access.data,
    notesReadyAlerts: alerts.data?.notes_ready_alerts,
    visited,
  };
}

export function GettingStartedChecklist() {
  const person = usePersonId();
  return person ? <Checklist person={person} /> : null;
}

function Checklist({ person }: { person: string }) {
  const desktop = isDesktop();
  const store = gettingStartedStore(person);
  const stored = useSyncExternalStore(store.subscribe, store.get, store.get);
  const facts = useFacts(desktop, stored.visited);
  const view = useMemo(() => checklistView(desktop, facts, stored), [desktop, facts, stored]);
  const celebration = useSyncExternalStore(celebrating.subscribe, celebrating.get, celebrating.get).has(person);
  const [importOpen, setImportOpen] = useState(false);
  const navigate = useNavigate();
  const api = useApi();
  const queryClient = useQueryClient();
  const pathname = useRouterState({ select: (s) => s.location.pathname });

  useEffect(() => {
    if (view.celebrate) celebrating.set(new Set([...celebrating.get(), person]));
    if (view.next) store.set(view.next);
  }, [view, store, person]);

  // Opening the summary settings by any way counts as having looked at the templates.
  useEffect(() => {
    if (pathname === "/settings/summary") markVisited(store, "summary-template");
  }, [pathname, store]);

  const choose = (id: StepId) => {
    switch (id) {
      case "first-conversation":
        setImportOpen(true);
        return;
      case "first-call":
        if (recorderSnapshot().status.state !== "idle") {
          void navigate({ to: "/record" });
          return;
        }
        recorderBridge
          .start({})
          .then(() => navigate({ to: "/record" }))
          .catch((e: unknown) => errorNotice("Couldn't start recording", e));
        return;
      case "notifications":
        markVisited(store, "notifications");
        void requestNotificationAccess({
          queryClient,
          readSettings: () => api.account.settings(),
          updateSettings: (changes) => api.account.updateSettings(changes),
          openRecordingSettings: () => void navigate({ to: "/settings/recording" }),
        });
        return;
      case "ask-tev":
        void navigate({ to: "/ask" });
        return;
      case "connect-apps":
        void navigate({ to: "/settings/connections" });
        return;
      case "summary-template":
        markVisited(store, "summary-template");
        void navigate({ to: "/settings/summary" });
        return;
      case "auto-record":
        void navigate({ to: "/settings/recording" });
        return;
    }
  };

  const importDialog = importOpen && (
    <Suspense fallback={null}>
      <ImportDialog open={importOpen} onOpenChange={setImportOpen} />
    </Suspense>
  );

  if (celebration) {
    return (
      <section aria-label="Getting started" className="mb-2 rounded-[var(--radius-card)] border border-line bg-panel p-3 animate-[tev-fade-in_150ms_ease-out]">
        <div className="flex items-start gap-2">
          <PartyPopper aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-accent" />
          <div className="min-w-0 flex-1">
            <p className="m-0 text-sm font-medium text-fg">You’re all set</p>
            <p className="m-0 mt-0.5 text-[13px] text-muted">Every step is done. Tev is ready for your next meeting.</p>
          </div>
          <IconButton size="sm" label="Dismiss" icon={<X />} onClick={() => celebrating.set(new Set([...celebrating.get()].filter((p) => p !== person)))} />
        </div>
        {importDialog}
      </section>
    );
  }
  if (!view.visible) return importDialog || null;

  const total = view.steps.length;
  return (
    <section aria-label="Getting started" className="mb-2 rounded-[var(--radius-card)] border border-line bg-panel">
      <button
        type="button"
        aria-expanded={stored.expanded}
        onClick={() => store.set({ ...stored, expanded: !stored.expanded })}
        className="flex w-full items-center gap-2 rounded-[var(--radius-card)] px-3 py-2 text-left focus-visible:outline-2 focus-visible:outline-ring"
      >
        <span className="flex-1 text-sm font-medium text-fg">Getting started</span>
        <span className="text-xs text-muted">
          {view.doneCount} of {total}
        </span>
        <ChevronDown aria-hidden="true" className={cn("size-4 text-muted transition-transform duration-150", !stored.expanded && "-rotate-90")} />
      </button>
      <div aria-hidden="true" className="mx-3 h-1 overflow-hidden rounded-full bg-sunken">
        <div className="h-full rounded-full bg-accent transition-[width] duration-150" style={{ width: `${(view.doneCount / total) * 100}%` }} />
      </div>
      {stored.expanded && (
        <ul className="m-0 grid list-none gap-0.5 p-1.5 pt-2">
          {view.steps.map((step) => (
            <li key={step.id}>
              <button
                type="button"
                onClick={() => choose(step.id)}
                className="flex h-8 w-full items-center gap-2 rounded-[var(--radius-control)] px-1.5 text-left text-[13px] text-fg/85 transition-colors duration-150 hover:bg-hover hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
              >
                <span
                  aria-hidden="true"
                  className={cn(
                    "flex size-4 shrink-0 items-center justify-center rounded-full border",
                    step.done ? "border-success bg-success text-bg" : "border-line-strong",
                  )}
                >
                  {step.done && <Check className="size-3" strokeWidth={3} />}
                </span>
                <span className={cn("flex-1 truncate", step.done && "text-muted line-through")}>{step.title}</span>
                {step.done && <span className="sr-only">, done</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
      {importDialog}
    </section>
  );
}
