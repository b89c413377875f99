// Asking for permission to notify (the getting-started step "Enable notifications").
import type { QueryClient } from "@tanstack/react-query";
import type { UserSettings } from "../../lib/api/readers";
import { notificationBridge, type NotificationAccess } from "../../lib/desktop";
import { queryKeys } from "../../lib/query";
import { showNotice } from "../../lib/notices";

export const notificationAccessKey = () => ["desktop", "notifications", "access"] as const;

/**
 * Asks the desktop for notification access and stores the answer. Allowed: notes-ready alerts are
 * switched on when they were off. Refused: the person is told where to change it. Anything else
 * opens the recording settings.
 */
export async function requestNotificationAccess(deps: {
  queryClient: QueryClient;
  readSettings: () => Promise<UserSettings>;
  updateSettings: (changes: Partial<UserSettings>) => Promise<UserSettings>;
  openRecordingSettings: () => void;
}): Promise<NotificationAccess> {
  const access = await notificationBridge.request();
  deps.queryClient.setQueryData(notificationAccessKey(), access);
  if (access === "authorized") {
    try {
      const settings = await deps.queryClient.fetchQuery({ queryKey: queryKeys.userSettings(), queryFn: deps.readSettings, staleTime: 60_000 });
      if (!settings.notes_ready_alerts) deps.queryClient.setQueryData(queryKeys.userSettings(), await deps.updateSettings({ notes_ready_alerts: true }));
    } catch {
      // The switch in the recording settings still offers it.
    }
    showNotice({ id: "notifications-on", kind: "success", title: "Notifications are on", text: "Tev tells you when a recording's notes are ready." });
  } else if (access === "denied") {
    showNotice({ id: "notifications-off", kind: "warning", title: "Notifications are off for Tev", text: "Turn them on in your desktop's notification settings." });
  } else {
    deps.openRecordingSettings();
  }
  return access;
}
