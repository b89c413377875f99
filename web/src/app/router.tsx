// The route tree of the main page. A search parameter that fails validation is dropped; a path
// that matches no route shows the not-found screen. Every screen's code loads on first use.
import {
  createRootRouteWithContext,
  createRoute,
  createRouter,
  lazyRouteComponent,
  Outlet,
  redirect,
  useParams,
  useRouter,
  useSearch,
} from "@tanstack/react-router";
import { useEffect, type ComponentType } from "react";
import { useAuth } from "../lib/auth/AuthProvider";
import { isDesktop } from "../lib/desktop";
import { LoginScreen } from "../screens/LoginScreen";
import { NotFoundCard, NotFoundInShell } from "./NotFound";
import { hasRetiredFolderParams, homeSearch, pickTexts, playbooksSearch, tasksSearch, todosSearch } from "./routeSearch";
import { SettingsLayout } from "./SettingsLayout";
import { searchDialog } from "../shell/shellLayout";
import { SignedInShell } from "./SignedInShell";

/**
 * A route component that loads its screen module on first use (and ahead, when a link to it is
 * pointed at). `useProps` runs in the route's render and hands the screen its parameters.
 */
type RouteValues = { params: Record<string, string>; search: Record<string, unknown> };

function lazyScreen<M extends Record<string, unknown>, K extends keyof M & string>(
  load: () => Promise<M>,
  name: K,
  toProps?: (route: RouteValues) => object,
) {
  const Screen = lazyRouteComponent(load, name) as unknown as ComponentType<object> & { preload?: () => Promise<void> };
  function Route() {
    const params = useParams({ strict: false }) as Record<string, string>;
    const search = useSearch({ strict: false }) as Record<string, unknown>;
    return <Screen {...(toProps?.({ params, search }) ?? {})} />;
  }
  Route.preload = Screen.preload;
  return Route;
}

/** Blank while the account check runs. */
function Blank() {
  return <div className="min-h-screen bg-bg" />;
}

/** Not found: inside the shell when signed in, else on a card. */
function NotFound() {
  const { ready, isAuthenticated } = useAuth();
  if (!ready) return <Blank />;
  if (isAuthenticated) {
    return (
      <SignedInShell>
        <NotFoundInShell />
      </SignedInShell>
    );
  }
  return <NotFoundCard />;
}

const rootRoute = createRootRouteWithContext<Record<string, never>>()({
  component: () => <Outlet />,
  notFoundComponent: NotFound,
});

const loginRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/login",
  validateSearch: (s: Record<string, unknown>) => pickTexts(s, ["redirect"] as const),
  component: function Login() {
    const { redirect: target } = loginRoute.useSearch();
    return <LoginScreen redirect={target} />;
  },
});

const oauthCallbackRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/oauth/callback",
  validateSearch: (s: Record<string, unknown>) => pickTexts(s, ["code", "state", "provider", "error"] as const),
  component: lazyScreen(
    () => import("../screens/OAuthCallbackScreen"),
    "OAuthCallbackScreen",
    ({ search }) => ({ search: pickTexts(search, ["code", "state", "provider", "error"] as const) }),
  ),
});

const resetPasswordRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/reset-password",
  validateSearch: (s: Record<string, unknown>) => pickTexts(s, ["code", "error"] as const),
  component: lazyScreen(
    () => import("../screens/ResetPasswordScreen"),
    "ResetPasswordScreen",
    ({ search }) => ({ search: pickTexts(search, ["code", "error"] as const) }),
  ),
});

const IntegrationsCallback = lazyScreen(
  () => import("../features/settings/IntegrationsCallbackScreen"),
  "IntegrationsCallbackScreen",
  ({ search }) => ({ search: pickTexts(search, ["toolkit", "error"] as const) }),
);

const integrationsCallbackRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/integrations/callback",
  validateSearch: (s: Record<string, unknown>) => pickTexts(s, ["toolkit", "error"] as const),
  component: function IntegrationsCallbackGuard() {
    const signedIn = useSignInRedirect(false);
    return signedIn ? <IntegrationsCallback /> : <Blank />;
  },
});

const sharedRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/shared/$token",
  component: lazyScreen(
    () => import("../features/meetings/SharedMeetingScreen"),
    "SharedMeetingScreen",
    ({ params }) => ({ token: params.token }),
  ),
});

/** Replaces the location with the sign-in screen once the account check says signed out. */
function useSignInRedirect(keepPath: boolean): boolean {
  const { ready, isAuthenticated } = useAuth();
  const router = useRouter();
  const signedOut = ready && !isAuthenticated;
  useEffect(() => {
    if (!signedOut) return;
    const path = router.state.location.href;
    // Home is where sign-in leads anyway: it needs no redirect.
    const keep = keepPath && path !== "/" && !path.startsWith("/login") && !path.startsWith("/oauth");
    void router.navigate({ to: "/login", search: keep ? { redirect: path } : {}, replace: true });
  }, [signedOut, keepPath, router]);
  return ready && isAuthenticated;
}

/** The guard around every signed-in screen. */
function SignedInGuard() {
  const signedIn = useSignInRedirect(true);
  return signedIn ? <SignedInShell /> : <Blank />;
}

const appRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: "app",
  component: SignedInGuard,
});

const homeRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/",
  validateSearch: homeSearch,
  beforeLoad: ({ search }) => {
    // The route's search also carries the address's raw parameters: validate again.
    const { recap } = homeSearch(search);
    if (recap) throw redirect({ to: "/recaps/$day", params: { day: recap }, replace: true });
  },
  component: lazyScreen(() => import("../features/meetings/HomeScreen"), "HomeScreen"),
});

/** The folder screens drop their retired parameters from the address. */
function dropRetiredFolderParams({ location }: { location: { pathname: string; search: Record<string, unknown> } }) {
  if (hasRetiredFolderParams(location.search)) throw redirect({ href: location.pathname, replace: true });
}

const foldersMeetingsRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/folders/meetings",
  validateSearch: () => ({}),
  beforeLoad: dropRetiredFolderParams,
  component: lazyScreen(() => import("../features/meetings/AllMeetingsScreen"), "AllMeetingsScreen"),
});

const folderRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/folders/$folderId",
  validateSearch: () => ({}),
  beforeLoad: dropRetiredFolderParams,
  component: lazyScreen(
    () => import("../features/meetings/FolderScreen"),
    "FolderScreen",
    ({ params }) => ({ folderId: params.folderId }),
  ),
});

const meetingRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/meetings/$meetingId",
  component: lazyScreen(
    () => import("../features/meeting/MeetingPage"),
    "MeetingPage",
    ({ params }) => ({ meetingId: params.meetingId, key: params.meetingId }),
  ),
});

const recapRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/recaps/$day",
  component: lazyScreen(
    () => import("../features/recaps/RecapScreen"),
    "RecapScreen",
    ({ params }) => ({ day: params.day, key: params.day }),
  ),
});

const searchRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/search",
  beforeLoad: () => {
    // The dialog opens over the home screen.
    searchDialog.set(true);
    throw redirect({ to: "/", replace: true });
  },
});

const recordRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/record",
  beforeLoad: () => {
    if (!isDesktop()) throw redirect({ to: "/", replace: true });
  },
  component: lazyScreen(() => import("../features/recorder/RecordScreen"), "RecordScreen"),
});

const todosRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/todos",
  validateSearch: todosSearch,
  component: lazyScreen(
    () => import("../features/todos/TodosScreen"),
    "TodosScreen",
    ({ search }) => ({ search: todosSearch(search) }),
  ),
});

const askRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/ask",
  validateSearch: (s: Record<string, unknown>) => s,
  component: lazyScreen(
    () => import("../features/ask/AskScreen"),
    "AskScreen",
    ({ search }) => ({ search }),
  ),
});

const playbooks = () => import("../features/playbooks/PlaybookScreens");

const playbooksRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/playbooks",
  validateSearch: playbooksSearch,
  component: lazyScreen(playbooks, "PlaybooksScreen", ({ search }) => ({ search: playbooksSearch(search) })),
});

const playbookNewRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/playbooks/new",
  component: lazyScreen(playbooks, "PlaybookNewScreen"),
});

const playbookSharedRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/playbooks/shared/$token",
  component: lazyScreen(playbooks, "SharedPlaybookScreen", ({ params }) => ({ token: params.token })),
});

const playbookRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/playbooks/$playbookId",
  component: lazyScreen(playbooks, "PlaybookScreen", ({ params }) => ({ playbookId: params.playbookId })),
});

const playbookEditRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/playbooks/$playbookId/edit",
  component: lazyScreen(playbooks, "PlaybookEditScreen", ({ params }) => ({ playbookId: params.playbookId })),
});

const tasks = () => import("../features/tasks/TaskScreens");

const tasksRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/tasks",
  validateSearch: tasksSearch,
  component: lazyScreen(tasks, "TasksScreen", ({ search }) => ({ search: tasksSearch(search) })),
});

const taskNewRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/tasks/new",
  validateSearch: tasksSearch,
  component: lazyScreen(tasks, "TaskNewScreen", ({ search }) => ({ search: tasksSearch(search) })),
});

const taskRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/tasks/$taskId",
  validateSearch: tasksSearch,
  component: lazyScreen(tasks, "TaskScreen", ({ params, search }) => ({ taskId: params.taskId, search: tasksSearch(search) })),
});

const taskEditRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/tasks/$taskId/edit",
  validateSearch: tasksSearch,
  component: lazyScreen(tasks, "TaskEditScreen", ({ params, search }) => ({ taskId: params.taskId, search: tasksSearch(search) })),
});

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
  component: SettingsLayout,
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

const settings = () => import("../features/settings/SettingsScreens");

const settingsPage = <P extends string>(path: P, name: keyof Awaited<ReturnType<typeof settings>> & string) =>
  createRoute({ getParentRoute: () => settingsRoute, path, component: lazyScreen(settings, name) });

const templateRoute = createRoute({
  getParentRoute: () => settingsRoute,
  path: "/templates/$templateId",
  component: lazyScreen(settings, "TemplateSettings", ({ params }) => ({ templateId: params.templateId })),
});

const settingsRecordingRoute = createRoute({
  getParentRoute: () => settingsRoute,
  path: "/recording",
  component: lazyScreen(() => import("../features/detection/RecordingSettingsScreen"), "RecordingSettingsScreen"),
});

const settingsPages = [
  settingsPage("/general", "GeneralSettings"),
  settingsPage("/profile", "ProfileSettings"),
  settingsPage("/summary", "SummarySettings"),
  settingsPage("/templates", "TemplatesSettings"),
  settingsPage("/templates/new", "TemplateNewSettings"),
  templateRoute,
  settingsPage("/storage", "StorageSettings"),
  settingsPage("/connections", "ConnectionsSettings"),
  settingsPage("/support", "SupportSettings"),
  settingsPage("/developers", "DevelopersSettings"),
  settingsRecordingRoute,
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
  const router = createRouter({
    routeTree,
    context: {},
    defaultPreload: "intent",
    scrollRestoration: true,
    scrollToTopSelectors: ["#main-scroll"],
    defaultNotFoundComponent: NotFound,
  });
  return router;
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
