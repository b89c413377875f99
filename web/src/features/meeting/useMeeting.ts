// The meeting page's reads: the detail (polled while the socket is down and the meeting is still
// worked on), its summaries, speakers, share, to-dos and maps, and the person's summary setting.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useMemo, useSyncExternalStore } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { ApiError } from "../../lib/api/errors";
import { meetingSchema, readSummaries, type Meeting, type Summary } from "../../lib/api/readers";
import { serviceCalls } from "../../lib/api/service";
import { queryKeys } from "../../lib/query";
import { socketConnection } from "../../lib/realtime";
import { transcriptEdits } from "./editTracker";
import { isWorking, pageState, type PageState } from "./pageState";

export const POLL_MS = 30_000;

export function useApi() {
  const { apiClient } = useAuth();
  return useMemo(() => serviceCalls(apiClient), [apiClient]);
}

export function useSocketConnected(): boolean {
  return useSyncExternalStore(socketConnection.subscribe, socketConnection.get);
}

function useEditing(meetingId: string): boolean {
  return useSyncExternalStore(transcriptEdits.subscribe, () => transcriptEdits.isSaving(meetingId));
}

const noRetryOn4xx = (count: number, error: unknown) => !(error instanceof ApiError && error.status >= 400 && error.status < 500) && count < 1;

/** The raw detail record (the cache keeps the service's record; screens read it through `meetingSchema`). */
export function useMeetingDetail(meetingId: string, enabled: boolean, hasSummaries: boolean, autoSummarize: boolean | undefined) {
  const api = useApi();
  const socketUp = useSocketConnected();
  const editing = useEditing(meetingId);
  return useQuery({
    queryKey: queryKeys.meetings.detail(meetingId),
    enabled,
    queryFn: ({ signal }) => api.meetings.detail(meetingId, signal) as Promise<Meeting & Record<string, unknown>>,
    retry: noRetryOn4xx,
    refetchOnWindowFocus: !editing,
    refetchInterval: (query) => {
      if (socketUp || editing || !query.state.data) return false;
      const state = pageState({ meeting: query.state.data, now: Date.now(), hasSummaries, autoSummarize });
      return isWorking(state) || (state.kind === "ready" && !hasSummaries) ? POLL_MS : false;
    },
  });
}

/** The summaries of the detail and of the summaries read, without duplicates, primary first. */
export function mergeSummaries(detail: unknown, read: Summary[] | undefined): Summary[] {
  const own = readSummaries((detail as { summaries?: unknown } | null)?.summaries);
  const seen = new Set<string>();
  const out: Summary[] = [];
  for (const s of [...(read ?? []), ...own]) {
    const key = s.id ?? `text:${s.summary}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(s);
  }
  const primary = out.findIndex((s) => s.isPrimary);
  if (primary > 0) out.unshift(...out.splice(primary, 1));
  return out;
}

export function useSummaries(meetingId: string, enabled: boolean, pollWhileDown: boolean) {
  const api = useApi();
  const socketUp = useSocketConnected();
  return useQuery({
    queryKey: queryKeys.meetings.summaries(meetingId),
    enabled,
    queryFn: ({ signal }) => api.meetings.summaries(meetingId, signal),
    retry: noRetryOn4xx,
    refetchInterval: pollWhileDown && !socketUp ? POLL_MS : false,
  });
}

export function useSpeakers(meetingId: string, enabled: boolean) {
  const api = useApi();
  return useQuery({
    queryKey: queryKeys.meetings.speakers(meetingId),
    enabled,
    queryFn: ({ signal }) => api.meetings.speakers(meetingId, signal),
    retry: noRetryOn4xx,
  });
}

/** The person's automatic-summary setting: unknown until read, and unknown counts as on. */
export function useAutoSummarize(): boolean | undefined {
  const api = useApi();
  const settings = useQuery({
    queryKey: queryKeys.userSettings(),
    queryFn: ({ signal }) => api.account.settings(signal),
    staleTime: 60_000,
    retry: noRetryOn4xx,
  });
  return settings.data?.auto_summarize;
}

export function useActionItems(meetingId: string, enabled: boolean) {
  const api = useApi();
  return useQuery({
    queryKey: queryKeys.meetings.actionItems(meetingId),
    enabled,
    queryFn: ({ signal }) => api.meetings.actionItems(meetingId, signal),
  });
}

export function useShare(meetingId: string, enabled: boolean) {
  const api = useApi();
  return useQuery({
    queryKey: queryKeys.meetings.share(meetingId),
    enabled,
    queryFn: ({ signal }) => api.meetings.share(meetingId, signal),
    retry: noRetryOn4xx,
    // A failed read stays failed until the person asks again ("Try again"): opening the dialog
    // must not quietly replace what the page read with the meeting.
    retryOnMount: false,
  });
}

export function useVisuals(meetingId: string, enabled: boolean) {
  const api = useApi();
  return useQuery({
    queryKey: queryKeys.meetings.visuals(meetingId),
    enabled,
    queryFn: ({ signal }) => api.meetings.visuals(meetingId, signal),
    retry: noRetryOn4xx,
    // As the share: a tile opened after a failed read shows that failure and its "Try again".
    retryOnMount: false,
  });
}

/** Marks the meeting's detail, summaries and speakers stale (as the socket would). */
export function useRefreshMeeting(meetingId: string) {
  const qc = useQueryClient();
  return useCallback(
    (kind: "processing_finished" | "changed" = "changed") => {
      if (kind === "processing_finished") {
        void qc.invalidateQueries({ queryKey: queryKeys.meetings.actionItems(meetingId) });
        void qc.invalidateQueries({ queryKey: queryKeys.actionItems.open() });
      }
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.lists() });
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.detail(meetingId) });
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.summaries(meetingId) });
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.speakers(meetingId) });
    },
    [qc, meetingId],
  );
}

export function parseMeeting(data: unknown): Meeting | null {
  const r = meetingSchema.safeParse(data);
  return r.success ? r.data : null;
}

export type { PageState };
