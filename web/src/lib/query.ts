// The page's one data cache and the keys of its entries. Keys are lists that begin with the area.
import { QueryClient } from "@tanstack/react-query";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        retry: 1,
        refetchOnWindowFocus: true,
      },
    },
  });
}

export const queryKeys = {
  me: () => ["me"] as const,
  userSettings: () => ["me", "settings"] as const,
  meetings: {
    all: () => ["meetings"] as const,
    lists: () => ["meetings", "list"] as const,
    list: (params: Record<string, unknown>) => ["meetings", "list", params] as const,
    detail: (id: string) => ["meetings", "detail", id] as const,
    summaries: (id: string) => ["meetings", "summaries", id] as const,
    speakers: (id: string) => ["meetings", "speakers", id] as const,
    actionItems: (id: string) => ["meetings", "action-items", id] as const,
    share: (id: string) => ["meetings", "share", id] as const,
    attachments: (id: string) => ["meetings", "attachments", id] as const,
    visuals: (id: string) => ["meetings", "visuals", id] as const,
    artifacts: (id: string) => ["artifacts", "meeting", id] as const,
  },
  folders: {
    all: () => ["folders"] as const,
    list: () => ["folders", "list"] as const,
  },
  actionItems: {
    all: () => ["action-items"] as const,
    open: () => ["action-items", "open"] as const,
  },
  recaps: {
    all: () => ["recaps"] as const,
    range: (from: string, to: string) => ["recaps", "range", from, to] as const,
    today: (timezone: string) => ["recaps", "today", timezone] as const,
  },
  scheduledTasks: {
    all: () => ["scheduled-tasks"] as const,
    lists: () => ["scheduled-tasks", "list"] as const,
    list: (status?: string) => ["scheduled-tasks", "list", status ?? "all"] as const,
    detail: (id: string) => ["scheduled-tasks", "detail", id] as const,
    runs: (id: string) => ["scheduled-tasks", "runs", id] as const,
    run: (taskId: string, runId: string) => ["scheduled-tasks", "run", taskId, runId] as const,
    suggestions: () => ["scheduled-tasks", "suggestions"] as const,
  },
  artifacts: {
    all: () => ["artifacts"] as const,
    detail: (id: string) => ["artifacts", "detail", id] as const,
    meetingLists: () => ["artifacts", "meeting"] as const,
    catalog: () => ["artifacts", "catalog"] as const,
  },
  agentTasks: {
    all: () => ["agent-tasks"] as const,
    detail: (id: string) => ["agent-tasks", "detail", id] as const,
  },
  shared: (token: string) => ["shared", token] as const,
  chat: {
    sessions: (scope: "meeting" | "global", meetingId: string | null) => ["chat", "sessions", scope, meetingId ?? ""] as const,
    messages: (sessionId: string) => ["chat", "messages", sessionId] as const,
    commands: () => ["playbooks", "commands"] as const,
  },
  integrations: () => ["integrations"] as const,
} as const;

/**
 * Features the service does not offer: remembered for the rest of the page's life once an
 * answer says so (503, or a 404 without an error code).
 */
export type Feature = "artifacts" | "scheduled-tasks" | "recaps" | "transcript-edit" | "api-keys" | "data-export" | "restore" | "retry";

const absent = new Set<Feature>();
const absentListeners = new Set<() => void>();

export const absentFeatures = {
  has: (f: Feature) => absent.has(f),
  add(f: Feature) {
    if (absent.has(f)) return;
    absent.add(f);
    absentListeners.forEach((l) => l());
  },
  forget(f: Feature) {
    if (!absent.delete(f)) return false;
    absentListeners.forEach((l) => l());
    return true;
  },
  subscribe(listener: () => void) {
    absentListeners.add(listener);
    return () => absentListeners.delete(listener);
  },
};
