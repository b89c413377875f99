// Runs the transcript's edit queue for one meeting: edits show at once in the cached record and
// are saved one at a time; a busy transcript is tried again after a short wait.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorCode } from "../../../lib/api/errors";
import { absentFeatures, queryKeys } from "../../../lib/query";
import {
  applyChanges,
  applySavedSegments,
  busy,
  BUSY_WAIT_MS,
  dismissFailed,
  emptyQueue,
  enqueue,
  failedInFlight,
  isBusy,
  requestEdits,
  retryFailed,
  startNext,
  succeeded,
  undoEdit,
  type Change,
  type Edit,
  type EditQueue,
} from "../editQueue";
import { transcriptEdits } from "../editTracker";
import { useApi, useRefreshMeeting } from "../useMeeting";

type Rec = Record<string, unknown>;

export function useTranscriptQueue(meetingId: string) {
  const api = useApi();
  const qc = useQueryClient();
  const refresh = useRefreshMeeting(meetingId);
  const [queue, setQueue] = useState<EditQueue>(emptyQueue);
  const ref = useRef(queue);
  const running = useRef(false);

  const update = useCallback((fn: (q: EditQueue) => EditQueue) => {
    ref.current = fn(ref.current);
    setQueue(ref.current);
  }, []);
  const patchRecord = useCallback(
    (fn: (r: Rec) => Rec) => qc.setQueryData<Rec>(queryKeys.meetings.detail(meetingId), (r) => (r ? fn(r) : r)),
    [qc, meetingId],
  );

  const pump = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      for (;;) {
        update(startNext);
        const edit = ref.current.inFlight;
        if (edit === null) break;
        try {
          const answer = await api.meetings.editSegments(meetingId, requestEdits(edit));
          patchRecord((r) => applySavedSegments(r, answer.segments, answer.summary_stale_at, new Date()));
          update(succeeded);
        } catch (error) {
          const undo = (failed: Edit | null) => {
            if (failed) patchRecord((r) => undoEdit(r, failed, ref.current.pending));
          };
          if (errorCode(error) === "transcript_in_flight") {
            const r = busy(ref.current);
            update(() => r.queue);
            undo(r.failed);
            if (!r.failed) await new Promise((done) => setTimeout(done, BUSY_WAIT_MS));
          } else {
            const r = failedInFlight(ref.current);
            update(() => r.queue);
            undo(r.failed);
          }
        }
      }
    } finally {
      running.current = false;
    }
    if (!isBusy(ref.current)) {
      transcriptEdits.end(meetingId);
      refresh();
    }
  }, [api, meetingId, patchRecord, update, refresh]);

  const submit = useCallback(
    (changes: Change[]) => {
      if (changes.length === 0 || absentFeatures.has("transcript-edit")) return;
      patchRecord((r) => applyChanges(r, changes));
      update((q) => enqueue(q, changes));
      if (isBusy(ref.current)) transcriptEdits.begin(meetingId);
      void pump();
    },
    [meetingId, patchRecord, update, pump],
  );

  const retry = useCallback(
    (id: number) => {
      const edit = ref.current.failed.find((e) => e.id === id);
      if (!edit) return;
      patchRecord((r) => applyChanges(r, edit.changes));
      update((q) => retryFailed(q, id));
      transcriptEdits.begin(meetingId);
      void pump();
    },
    [meetingId, patchRecord, update, pump],
  );

  const dismiss = useCallback((id: number) => update((q) => dismissFailed(q, id)), [update]);

  // Closing the window while edits are saving asks first.
  useEffect(() => {
    const beforeUnload = (e: BeforeUnloadEvent) => {
      if (isBusy(ref.current)) e.preventDefault();
    };
    window.addEventListener("beforeunload", beforeUnload);
    return () => window.removeEventListener("beforeunload", beforeUnload);
  }, []);

  return { queue, submit, retry, dismiss, busy: isBusy(queue) };
}
