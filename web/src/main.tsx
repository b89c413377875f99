import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AuthProvider, startAuthSession } from "./lib/auth/AuthProvider";
import { VersionLine } from "./components/VersionLine";
import { installContextMenuPolicy } from "./lib/contextMenu";
import { Notices, setNoticeBottomOffset } from "./shell/Notices";
import { createAppRouter } from "./app/router";
import { SettingsProvider, ThemeSync, useSettings } from "./shell/settings";
import { TooltipProvider } from "./components/ui";
import { acceptedNavigation, isDesktop, listen } from "./lib/desktop";
import { createQueryClient, queryKeys } from "./lib/query";
import { serviceCalls } from "./lib/api/service";
import { startMeetingStore } from "./features/detection/store";
import { recorderSnapshot, startRecorderStore } from "./features/recorder/store";
import { CARD_ROOM, UpdateCard } from "./features/updates/UpdateCard";
import { startUpdater, useUpdater } from "./features/updates/store";
import { prefetchFirstScreen } from "./features/meetings/homeList";
import "./styles.css";

// The shell opens the window on "index.html": that is the home route.
if (window.location.pathname === "/index.html") {
  window.history.replaceState(window.history.state, "", "/" + window.location.search + window.location.hash);
}

const queryClient = createQueryClient();
const session = startAuthSession(queryClient, (client) => prefetchFirstScreen(queryClient, client, window.location.pathname));
const router = createAppRouter();

if (isDesktop()) {
  document.documentElement.setAttribute("data-desktop", "");
  installContextMenuPolicy();
  void listen<{ toolkit?: unknown; error?: unknown }>("deeplink://integrations-callback", (payload) => {
    const search: Record<string, string> = {};
    if (typeof payload?.toolkit === "string") search.toolkit = payload.toolkit;
    if (typeof payload?.error === "string") search.error = payload.error;
    void router.navigate({ to: "/integrations/callback", search });
  });
  void listen("app://navigate", (payload) => {
    const path = acceptedNavigation(payload);
    if (path !== null) router.history.push(path);
  });
  startRecorderStore({
    notices: true,
    queryClient,
    openMeeting: (meetingId) => void router.navigate({ to: "/meetings/$meetingId", params: { meetingId } }),
    updateMeeting: async (meetingId, changes) => {
      await serviceCalls(session.apiClient).meetings.update(meetingId, changes);
      void queryClient.invalidateQueries({ queryKey: queryKeys.meetings.all() });
    },
  });
  startMeetingStore({
    notices: true,
    openSettings: () => void router.navigate({ to: "/settings/recording" }),
    recorder: () => recorderSnapshot().status,
  });
  startUpdater();
}

function Version() {
  const { status } = useUpdater();
  return <VersionLine desktop={isDesktop()} version={status.currentVersion} />;
}

function Themed() {
  const { settings } = useSettings();
  return <ThemeSync theme={settings.theme} />;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <AuthProvider session={session}>
        <SettingsProvider>
          <Themed />
          <TooltipProvider>
            <RouterProvider router={router} />
          </TooltipProvider>
          {isDesktop() && <UpdateCard onShownChange={(shown) => setNoticeBottomOffset(shown ? 20 + CARD_ROOM : 20)} />}
          <Notices />
          <footer className="version-line">
            <Version />
          </footer>
        </SettingsProvider>
      </AuthProvider>
    </QueryClientProvider>
  </StrictMode>,
);
