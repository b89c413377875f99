// When the meeting lists, and the folder lists beside them, read again by themselves: every 30 s
// while a listed meeting is being processed and the realtime socket is down (its job events
// would otherwise tell the page).
import type { QueryClient } from "@tanstack/react-query";
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useSyncExternalStore } from "react";
import type { Meeting } from "./api/readers";
import { listPollInterval, useSocketUp } from "./polling";
import { queryKeys } from "./query";
import { listState } from "./meetings";

/** Processing has not ended: transcription or the notes are still on their way. */
export function isBeingProcessed(m: Meeting, now: number, autoSummarize: boolean): boolean {
  const state = listState(m, now, autoSummarize);
  return state === "processing" || state === "slow" || state === "stuck";
}

/** The re-read rhythm of one meeting list. */
export function meetingListPollInterval(
  meetings: readonly Meeting[] | undefined,
  socketUp: boolean,
  now: number,
  autoSummarize: boolean,
): number | false {
  return listPollInterval((meetings ?? []).some((m) => isBeingProcessed(m, now, autoSummarize)), socketUp);
}

function resultsOf(data: unknown): Meeting[] {
  const results = (data as { results?: unknown } | null | undefined)?.results;
  return Array.isArray(results) ? (results as Meeting[]) : [];
}

/** Whether any meeting list in the cache holds a meeting being processed. */
export function anyListedMeetingProcessing(qc: QueryClient, now: number, autoSummarize: boolean): boolean {
  return qc
    .getQueriesData({ queryKey: queryKeys.meetings.lists() })
    .some(([, data]) => resultsOf(data).some((m) => isBeingProcessed(m, now, autoSummarize)));
}

/** The `refetchInterval` of a meeting list query. */
export function useMeetingListPoll(autoSummarize = true): (query: { state: { data?: unknown } }) => number | false {
  const socketUp = useSocketUp();
  return useCallback(
    (query: { state: { data?: unknown } }) => meetingListPollInterval(resultsOf(query.state.data), socketUp, Date.now(), autoSummarize),
    [socketUp, autoSummarize],
  );
}

/** The `refetchInterval` of the folder list: it follows the meeting lists in the cache. */
export function useFolderListPoll(): number | false {
  const qc = useQueryClient();
  const socketUp = useSocketUp();
  const processing = useSyncExternalStore(
    (listener) => qc.getQueryCache().subscribe(listener),
    () => anyListedMeetingProcessing(qc, Date.now(), true),
  );
  return listPollInterval(processing, socketUp);
}
