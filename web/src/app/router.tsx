// The route tree of the main page. A search parameter that fails validation is dropped.
import {
  createRootRouteWithContext,
  createRoute,
  createRouter,
  Outlet,
  redirect,
  useRouter,
} from "@tanstack/react-router";
import { lazy, Suspense, useEffect, type ReactNode } from "react";
import { useAuth } from "../auth/AuthProvider";
import { isCalendarDate } from "../lib/api/readers";
import { isDesktop } from "../lib/desktop";
import { LoginScreen } from "../screens/LoginScreen";
import { MeetingScreen } from "../screens/MeetingScreen";
import { OAuthCallbackScreen } from "../screens/OAuthCallbackScreen";
import { ResetPasswordScreen } from "../screens/ResetPasswordScreen";
import { SignedInShell } from "./SignedInShell";

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function pick<K extends string>(search: Record<string, unknown>, keys: readonly K[]): Partial<Record<K, string>> {
  const out: Partial<Record<K, string>> = {};
  for (const key of keys) {
    const v = text(search[key]);
    if (v !== undefined) out[key] = v;
  }
  return out;
}

/** A text or number of 1 to 200 characters after trimming. */
function shortParam(value: unknown): string | undefined {
  const v = typeof value === "number" && Number.isFinite(value) ? String(value) : text(value)?.trim();
  return v !== undefined && v.length >= 1 && v.length <= 200 ? v : undefined;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return allowed.includes(value as T) ? (value as T) : undefined;
}

/** A screen whose content is still to be built. */
function Screen({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className="screen">
      <h1>{title}</h1>
      {children}
    </section>
  );
}

export function NotFound() {
  return (
    <Screen title="We can’t find that page">
      <p>The link may be out of date, or the page may have moved.</p>
      <a href="/">Go home</a>
    </Screen>
  );
}

const rootRoute = createRootRouteWithContext<Record<string, never>>()({
  component: () => <Outlet />,
  notFoundComponent: NotFound,
});

const loginRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/login",
  validateSearch: (s: Record<string, unknown>) => pick(s, ["redirect"] as const),
  component: function Login() {
    const { redirect: target } = loginRoute.useSearch();
    return <LoginScreen redirect={target} />;
  },
});

const oauthCallbackRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/oauth/callback",
  validateSearch: (s: Record<string, unknown>) => pick(s, ["code", "state", "provider", "error"] as const),
  component: function OAuthCallback() {
    return <OAuthCallbackScreen search={oauthCallbackRoute.useSearch()} />;
  },
});

const resetPasswordRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/reset-password",
  validateSearch: (s: Record<string, unknown>) => pick(s, ["code", "error"] as const),
  component: function ResetPassword() {
    return <ResetPasswordScreen search={resetPasswordRoute.useSearch()} />;
  },
});

const integrationsCallbackRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/integrations/callback",
  validateSearch: (s: Record<string, unknown>) => pick(s, ["toolkit", "error"] as const),
  component: function IntegrationsCallback() {
    const signedIn = useSignInRedirect(false);
    return signedIn ? <Screen title="Connecting your app" /> : null;
  },
});

const sharedRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/shared/$token",
  component: () => <Screen title="Shared notes" />,
});

/** Replaces the location with the sign-in screen once the account check says signed out. */
function useSignInRedirect(keepPath: boolean): boolean {
  const { ready, isAuthenticated } = useAuth();
  const router = useRouter();
  const signedOut = ready && !isAuthenticated;
  useEffect(() => {
    if (!signedOut) return;
    const path = router.state.location.href;
    const keep = keepPath && !path.startsWith("/login") && !path.startsWith("/oauth");
    void router.navigate({ to: "/login", search: keep ? { redirect: path } : {}, replace: true });
  }, [signedOut, keepPath, router]);
  return ready && isAuthenticated;
}

/** The guard around every signed-in screen. */
function SignedInGuard() {
  const signedIn = useSignInRedirect(true);
  return signedIn ? <SignedInShell /> : <div className="page-frame" />;
}

const appRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: "app",
  component: SignedInGuard,
});

const homeRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/",
  validateSearch: (s: Record<string, unknown>): { recap?: string } => (isCalendarDate(s.recap) ? { recap: s.recap } : {}),
  beforeLoad: ({ search }) => {
    if (search.recap) throw redirect({ to: "/recaps/$day", params: { day: search.recap }, replace: true });
  },
  component: () => <Screen title="All conversations" />,
});

const foldersMeetingsRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/folders/meetings",
  validateSearch: () => ({}),
  component: () => <Screen title="All meetings" />,
});

const folderRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/folders/$folderId",
  validateSearch: () => ({}),
  component: () => <Screen title="Folder" />,
});

const meetingRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/meetings/$meetingId",
  component: function Meeting() {
    const { meetingId } = meetingRoute.useParams();
    return <MeetingScreen key={meetingId} meetingId={meetingId} />;
  },
});

const recapRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/recaps/$day",
  component: () => <Screen title="Daily recap" />,
});

const searchRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/search",
  beforeLoad: () => {
    throw redirect({ to: "/", replace: true });
  },
});

const recordRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/record",
  beforeLoad: () => {
    if (!isDesktop()) throw redirect({ to: "/", replace: true });
  },
  component: () => (
    <Suspense fallback={null}>
      <RecordScreen />
    </Suspense>
  ),
});

const RecordScreen = lazy(() => import("../features/recorder/RecordScreen").then((m) => ({ default: m.RecordScreen })));
const RecordingSettingsScreen = lazy(() =>
  import("../features/detection/RecordingSettingsScreen").then((m) => ({ default: m.RecordingSettingsScreen })),
);

const TODO_KINDS = ["email", "calendar", "messages", "tracker", "docs", "research", "plans", "other"] as const;

const todosRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/todos",
  validateSearch: (s: Record<string, unknown>) => {
    const out: { category?: (typeof TODO_KINDS)[number]; group?: "added" } = {};
    const category = oneOf(s.category, TODO_KINDS);
    if (category) out.category = category;
    if (s.group === "added") out.group = "added";
    return out;
  },
  component: () => <Screen title="To-dos" />,
});

const askRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/ask",
  component: () => <Screen title="Ask Tev" />,
});

const playbooksRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/playbooks",
  validateSearch: (s: Record<string, unknown>) => {
    const out: { tab?: "discover" | "mine"; category?: string; q?: string; layout?: "list" | "grid" } = {};
    const tab = oneOf(s.tab, ["discover", "mine"] as const);
    if (tab) out.tab = tab;
    if ((tab ?? "discover") === "discover" && typeof s.category === "string") out.category = s.category;
    if (typeof s.q === "string") out.q = s.q;
    const layout = oneOf(s.layout, ["list", "grid"] as const);
    if (layout) out.layout = layout;
    return out;
  },
  component: () => <Screen title="Playbooks" />,
});

const playbookNewRoute = createRoute({ getParentRoute: () => appRoute, path: "/playbooks/new", component: () => <Screen title="New playbook" /> });
const playbookSharedRoute = createRoute({ getParentRoute: () => appRoute, path: "/playbooks/shared/$token", component: () => <Screen title="Shared playbook" /> });
const playbookRoute = createRoute({ getParentRoute: () => appRoute, path: "/playbooks/$playbookId", component: () => <Screen title="Playbook" /> });
const playbookEditRoute = createRoute({ getParentRoute: () => appRoute, path: "/playbooks/$playbookId/edit", component: () => <Screen title="Edit playbook" /> });

function taskSearch(s: Record<string, unknown>) {
  const out: { view?: "upcoming" | "all"; filter?: "active" | "paused" | "completed"; suggestion?: string; run?: string } = {};
  const view = oneOf(s.view, ["upcoming", "all"] as const);
  if (view) out.view = view;
  const filter = oneOf(s.filter, ["active", "paused", "completed"] as const);
  if (filter) out.filter = filter;
  const suggestion = shortParam(s.suggestion);
  if (suggestion) out.suggestion = suggestion;
  const run = shortParam(s.run);
  if (run) out.run = run;
  return out;
}

const tasksRoute = createRoute({ getParentRoute: () => appRoute, path: "/tasks", validateSearch: taskSearch, component: () => <Screen title="Tasks" /> });
const taskNewRoute = createRoute({ getParentRoute: () => appRoute, path: "/tasks/new", validateSearch: taskSearch, component: () => <Screen title="New task" /> });
const taskRoute = createRoute({ getParentRoute: () => appRoute, path: "/tasks/$taskId", validateSearch: taskSearch, component: () => <Screen title="Task" /> });
const taskEditRoute = createRoute({ getParentRoute: () => appRoute, path: "/tasks/$taskId/edit", validateSearch: taskSearch, component: () => <Screen title="Edit task" /> });

const notificationsRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/notifications",
  beforeLoad: () => {
    throw redirect({ to: "/", replace: true });
  },
});

const settingsRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/settings",
  component: () => <Outlet />,
});

const settingsIndexRoute = createRoute({
  getParentRoute: () => settingsRoute,
  path: "/",
  beforeLoad: () => {
    throw redirect({ to: "/settings/general", replace: true });
  },
});

const settingsIntegrationsRoute = createRoute({
  getParentRoute: () => settingsRoute,
  path: "/integrations",
  beforeLoad: () => {
    throw redirect({ to: "/settings/connections", replace: true });
  },
});

function settingsPage<P extends string>(path: P, title: string) {
  return createRoute({ getParentRoute: () => settingsRoute, path, component: () => <Screen title={title} /> });
}

const settingsPages = [
  settingsPage("/general", "General"),
  settingsPage("/profile", "Profile"),
  settingsPage("/summary", "Summary"),
  settingsPage("/templates", "Templates"),
  settingsPage("/templates/new", "New template"),
  settingsPage("/templates/$templateId", "Template"),
  settingsPage("/storage", "Storage"),
  settingsPage("/connections", "Connections"),
  settingsPage("/support", "Support"),
  settingsPage("/developers", "Developers"),
  createRoute({
    getParentRoute: () => settingsRoute,
    path: "/recording",
    component: () => (
      <Suspense fallback={null}>
        <RecordingSettingsScreen />
      </Suspense>
    ),
  }),
] as const;

const routeTree = rootRoute.addChildren([
  loginRoute,
  oauthCallbackRoute,
  resetPasswordRoute,
  integrationsCallbackRoute,
  sharedRoute,
  appRoute.addChildren([
    homeRoute,
    foldersMeetingsRoute,
    folderRoute,
    meetingRoute,
    recapRoute,
    searchRoute,
    recordRoute,
    todosRoute,
    askRoute,
    playbooksRoute,
    playbookNewRoute,
    playbookSharedRoute,
    playbookRoute,
    playbookEditRoute,
    tasksRoute,
    taskNewRoute,
    taskRoute,
    taskEditRoute,
    notificationsRoute,
    settingsRoute.addChildren([settingsIndexRoute, settingsIntegrationsRoute, ...settingsPages]),
  ]),
]);

export function createAppRouter() {
  return createRouter({
    routeTree,
    context: {},
    defaultPreload: "intent",
    scrollRestoration: true,
    defaultNotFoundComponent: NotFound,
  });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
