import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Outlet, useRouter, useRouterState } from "@tanstack/react-router";
import { PanelLeftOpen } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { useAuth } from "../lib/auth/AuthProvider";
import { IconButton, Kbd, cn } from "../components/ui";
import { FileCardSlot } from "../features/ask/fileCardSlot";
import { FileThemeSlot, type FileThemeChoice } from "../features/ask/fileThemeSlot";
import { notesReadyNotifier } from "../features/detection/store";
import { OrganizeDnd } from "../features/folders/dnd";
import { FolderDialogs } from "../features/folders/FolderDialogs";
import { FolderSection } from "../features/folders/FolderSection";
import { GettingStartedChecklist } from "../features/gettingStarted/GettingStarted";
import { BrowserOffer, useBrowserOffer } from "../features/recorder/BrowserOffer";
import { RecordButton, RecordingPill } from "../features/recorder/RecordControls";
import type { Artifact } from "../lib/api/readers";
import { serviceCalls } from "../lib/api/service";
import { personId } from "../lib/api/tokens";
import { isDesktop } from "../lib/desktop";
import { socketUrl } from "../lib/env";
import { queryKeys } from "../lib/query";
import { agentTaskListPollInterval } from "../lib/polling";
import { startRealtime } from "../lib/realtime";
import { transcriptEdits } from "../features/meeting/editTracker";
import { shellLayoutStore } from "../lib/storage";
import { RAIL_DOCK_WIDTH, useAfterPaint, useStore, useWideWindow } from "../shell/hooks";
import { NavigationRail, type AgentBadge } from "../shell/NavigationRail";
import { NoteTabStrip } from "../shell/NoteTabStrip";
import { useNotePerson, useNoteTabs } from "../shell/noteTabs";
import { PanelSlotContext } from "../shell/RightPanel";
import { railOverlay, searchDialog, updateLayout } from "../shell/shellLayout";
import { syncDeviceTimeZone } from "../lib/timezone";

const SearchDialog = lazy(() => import("../features/meetings/SearchDialog"));
const FileCard = lazy(() => import("../features/meeting/files/FileCard").then((m) => ({ default: m.FileCard })));

/** A generated file in an Ask answer, drawn by the meeting's file card. */
function AnswerFileCard({ file }: { file: Artifact }) {
  return (
    <Suspense fallback={null}>
      <FileCard file={file} />
    </Suspense>
  );
}

/** The agent tasks' state shown on "To-dos": any running, and how many wait on the person. */
export function agentBadge(tasks: ReadonlyArray<{ status: string }>): AgentBadge {
  return {
    running: tasks.some((t) => t.status === "running"),
    waiting: tasks.filter((t) => t.status === "waiting_input" || t.status === "waiting_approval").length,
  };
}

function isTyping(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));
}

/** Mounted only while signed in: the realtime socket lives exactly as long. */
export function SignedInShell({ children }: { children?: ReactNode }) {
  const { accessToken, refreshSession, user, apiClient } = useAuth();
  const queryClient = useQueryClient();
  const router = useRouter();
  const api = useMemo(() => serviceCalls(apiClient), [apiClient]);
  // Ask's runs of file playbooks take the theme the meeting's Create menu would (loaded on use).
  const fileTheme = useCallback<FileThemeChoice>(
    async (command) => (await import("../features/meeting/files/useFiles")).newFileTheme(queryClient, api, { profile: user, token: accessToken() }, command),
    [queryClient, api, user, accessToken],
  );
  const wide = useWideWindow(RAIL_DOCK_WIDTH);
  const layout = useStore(shellLayoutStore);
  const overlayOpen = useStore(railOverlay);
  const searchOpen = useStore(searchDialog);
  const [searchLoaded, setSearchLoaded] = useState(false);
  // The docked right panel's element, made once and placed by its holder: a slot kept in state
  // would be set while the first frame is committed and render the whole shell again before
  // that frame is painted.
  const [panelSlot] = useState(() => {
    const slot = document.createElement("div");
    slot.className = "shrink-0 empty:hidden";
    return slot;
  });
  const placePanelSlot = useCallback(
    (holder: HTMLDivElement | null) => {
      if (holder && panelSlot.parentNode !== holder) holder.appendChild(panelSlot);
    },
    [panelSlot],
  );
  const mainRef = useRef<HTMLElement>(null);
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const railShownNow = wide ? !layout.sidebarCollapsed : overlayOpen;
  const desktop = isDesktop();
  const browserOffer = useBrowserOffer();
  const hasTabs = useNoteTabs(useNotePerson()).length > 0;
  // The rail's folders and checklist, and the agents' badge, each read the service: they come in
  // the frame after the first one, which then holds only what the screen itself shows.
  const painted = useAfterPaint();

  // The version line sits in the rail's corner: without the rail it would cover the content.
  useEffect(() => {
    document.documentElement.toggleAttribute("data-rail-hidden", !railShownNow);
    return () => document.documentElement.removeAttribute("data-rail-hidden");
  }, [railShownNow]);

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
            .fetchQuery({ queryKey: queryKeys.userSettings(), queryFn: ({ signal }) => api.account.settings(signal), staleTime: 60_000 })
            .then((settings) => settings.notes_ready_alerts),
      }),
      notify: (message, { id, view }) => toast(message, { id, action: view ? { label: "View", onClick: view } : undefined }),
      openTaskRun: (taskId, runId) =>
        void router.navigate({ to: "/tasks/$taskId", params: { taskId }, search: runId ? { run: runId } : {} }),
      isShowingTaskRun: (taskId, runId) => {
        const location = router.state.location;
        const run = (location.search as { run?: unknown }).run;
        return location.pathname === `/tasks/${encodeURIComponent(taskId)}` && String(run ?? "") === String(runId ?? "");
      },
      transcriptEdits,
    });
    return () => realtime?.stop();
  }, [queryClient, accessToken, refreshSession, router, api]);

  useEffect(() => {
    if (user) void syncDeviceTimeZone(apiClient, personId(user, accessToken()), user);
  }, [user, apiClient, accessToken]);

  const agents = useQuery({
    queryKey: queryKeys.agentTasks.all(),
    queryFn: ({ signal }) => api.agentTasks.list(signal),
    staleTime: 60_000,
    refetchInterval: (q) => agentTaskListPollInterval(q.state.data),
    enabled: painted,
  });
  const badge = agentBadge(agents.data ?? []);

  const toggleRail = () => {
    if (wide) updateLayout({ sidebarCollapsed: !shellLayoutStore.get().sidebarCollapsed });
    else railOverlay.set(!railOverlay.get());
  };
  const toggleRailRef = useRef(toggleRail);
  toggleRailRef.current = toggleRail;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      const key = e.key.toLowerCase();
      if (key === "k") {
        e.preventDefault();
        searchDialog.set(!searchDialog.get());
      } else if (key === "b" && !isTyping(e.target)) {
        e.preventDefault();
        toggleRailRef.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (searchOpen) setSearchLoaded(true);
  }, [searchOpen]);

  // A new screen: close the overlay rail, and give the content focus when nothing has it.
  useEffect(() => {
    railOverlay.set(false);
    const active = document.activeElement;
    if (!active || active === document.body) mainRef.current?.focus({ preventScroll: true });
  }, [pathname]);

  useEffect(() => {
    if (!overlayOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") railOverlay.set(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [overlayOpen]);

  const rail = (
    <NavigationRail
      onCollapse={toggleRail}
      collapseLabel="Hide sidebar"
      agents={badge}
      folders={painted ? <FolderSection /> : null}
      footer={painted ? <GettingStartedChecklist /> : null}
    />
  );

  return (
    <PanelSlotContext.Provider value={panelSlot}>
      <FileCardSlot.Provider value={AnswerFileCard}>
      <FileThemeSlot.Provider value={fileTheme}>
      <OrganizeDnd>
      <div className="flex h-screen overflow-hidden bg-bg text-fg">
        {wide && railShownNow && <div className="shrink-0">{rail}</div>}
        {!wide && overlayOpen && (
          <div className="fixed inset-0 z-40 flex">
            <div className="h-full shadow-pop animate-[tev-fade-in_150ms_ease-out]">{rail}</div>
            <button
              type="button"
              aria-label="Close sidebar"
              tabIndex={-1}
              className="h-full flex-1 cursor-default bg-overlay"
              onClick={() => railOverlay.set(false)}
            />
          </div>
        )}
        <div className="flex min-w-0 flex-1 flex-col">
          {(!railShownNow || desktop || browserOffer || hasTabs) && (
            <div className="flex h-12 shrink-0 items-center gap-2 px-3">
              {!railShownNow && <IconButton label="Show sidebar" shortcut={<Kbd>Ctrl B</Kbd>} icon={<PanelLeftOpen />} onClick={toggleRail} />}
              <NoteTabStrip />
              {desktop && (
                <div className="ml-auto flex items-center gap-2">
                  <RecordingPill />
                  <RecordButton />
                </div>
              )}
              {browserOffer && (
                <div className="ml-auto flex items-center gap-2">
                  <BrowserOffer />
                </div>
              )}
            </div>
          )}
          <div className="flex min-h-0 flex-1">
            <main
              id="main-scroll"
              ref={mainRef}
              tabIndex={-1}
              className={cn("min-w-0 flex-1 overflow-y-auto focus:outline-none", railShownNow && !desktop && !browserOffer && !hasTabs && "pt-2")}
            >
              {children ?? <Outlet />}
            </main>
            <div ref={placePanelSlot} className="contents" />
          </div>
        </div>
      </div>
      <FolderDialogs />
      </OrganizeDnd>
      {searchLoaded && (
        <Suspense fallback={null}>
          <SearchDialog open={searchOpen} onOpenChange={(open) => searchDialog.set(open)} />
        </Suspense>
      )}
      </FileThemeSlot.Provider>
      </FileCardSlot.Provider>
    </PanelSlotContext.Provider>
  );
}
