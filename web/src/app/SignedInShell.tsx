import { useQueryClient } from "@tanstack/react-query";
import { Link, Outlet, useRouter } from "@tanstack/react-router";
import { useEffect } from "react";
import { toast } from "sonner";
import { useAuth } from "../auth/AuthProvider";
import { RecordButton, RecordingPill } from "../features/recorder/RecordControls";
import { isDesktop } from "../lib/desktop";
import { notesReadyNotifier } from "../features/detection/store";
import { serviceCalls } from "../lib/api/service";
import { queryKeys } from "../lib/query";
import { personId } from "../lib/api/tokens";
import { socketUrl } from "../lib/env";
import { startRealtime } from "../lib/realtime";
import { syncDeviceTimeZone } from "./timezone";

const NAV = [
  { to: "/", label: "Home" },
  { to: "/ask", label: "Ask Tev" },
  { to: "/todos", label: "To-dos" },
  { to: "/tasks", label: "Tasks" },
  { to: "/playbooks", label: "Playbooks" },
] as const;

/** Mounted only while signed in: the realtime socket lives exactly as long. */
export function SignedInShell() {
  const { accessToken, refreshSession, user, apiClient } = useAuth();
  const queryClient = useQueryClient();
  const router = useRouter();
  useEffect(() => {
    const realtime = startRealtime({
      url: socketUrl(),
      queryClient,
      getToken: accessToken,
      refreshSession,
      onNotesReady: notesReadyNotifier({
        queryClient,
        readAlertsOn: () =>
          queryClient
            .fetchQuery({ queryKey: queryKeys.userSettings(), queryFn: ({ signal }) => serviceCalls(apiClient).account.settings(signal), staleTime: 60_000 })
            .then((s) => s.notes_ready_alerts),
      }),
      notify: (message, { id, view }) =>
        toast(message, { id, action: view ? { label: "View", onClick: view } : undefined }),
      openTaskRun: (taskId, runId) =>
        void router.navigate({ to: "/tasks/$taskId", params: { taskId }, search: runId ? { run: runId } : {} }),
      isShowingTaskRun: (taskId, runId) => {
        const location = router.state.location;
        const run = (location.search as { run?: unknown }).run;
        return location.pathname === `/tasks/${encodeURIComponent(taskId)}` && String(run ?? "") === String(runId ?? "");
      },
    });
    return () => realtime?.stop();
  }, [queryClient, accessToken, refreshSession, router, apiClient]);
  useEffect(() => {
    if (user) void syncDeviceTimeZone(apiClient, personId(user, accessToken()), user);
  }, [user, apiClient, accessToken]);
  return (
    <div className="shell">
      <nav className="rail" aria-label="Main">
        {NAV.map((item) => (
          <Link key={item.to} to={item.to} activeOptions={{ exact: item.to === "/" }}>
            {item.label}
          </Link>
        ))}
        <Link to="/settings/general">Settings</Link>
        {isDesktop() && (
          <div className="recorder-controls">
            <RecordButton />
            <RecordingPill />
          </div>
        )}
      </nav>
      <main id="main-scroll" className="content" tabIndex={-1}>
        <Outlet />
      </main>
    </div>
  );
}
