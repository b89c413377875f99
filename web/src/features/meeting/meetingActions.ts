// What the meeting page and a meeting row's menu both do with a meeting: rename it, download its
// notes, delete it. Each keeps the cached lists, the detail and the note tabs in step.
import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { toast } from "sonner";
import { ApiError, errorCode, errorField, messageOr } from "../../lib/api/errors";
import { useApi } from "../../lib/api/useApi";
import { saveBlob } from "../../lib/desktop";
import { absentFeatures, queryKeys } from "../../lib/query";
import { useNoteTabActions } from "../../shell/noteTabs";
import { usePersonId } from "../../shell/person";
import { newerRenameSent } from "../../lib/unsent";
import { keptTitle, titleOwner } from "./keptTitle";
import { keptNotes } from "./notes/keptNotes";
import { runFailureText } from "./pageState";

type Rec = Record<string, unknown>;
type ListPage = { results?: Rec[]; totalResults?: number };

/** Every cached list and the detail with the meeting's record changed by `fn`; answers what to put back. */
function patchMeeting(qc: QueryClient, id: string, fn: (m: Rec) => Rec): () => void {
  const lists = qc.getQueriesData<ListPage>({ queryKey: queryKeys.meetings.lists() });
  const detail = qc.getQueryData<Rec>(queryKeys.meetings.detail(id));
  for (const [key, page] of lists) {
    if (!page?.results?.some((m) => m.id === id)) continue;
    qc.setQueryData<ListPage>(key, { ...page, results: page.results.map((m) => (m.id === id ? fn(m) : m)) });
  }
  if (detail) qc.setQueryData<Rec>(queryKeys.meetings.detail(id), fn(detail));
  return () => {
    for (const [key, page] of lists) qc.setQueryData(key, page);
    qc.setQueryData(queryKeys.meetings.detail(id), detail);
  };
}

export const RENAME_FAILED = "Could not update the title. Please try again.";

/**
 * Renames a meeting: the new title shows at once everywhere and reverts when refused, unless a
 * newer rename was sent meanwhile or the meeting is gone (it is then read again). A rename the
 * service took supersedes any title kept from before it.
 */
export function useRenameMeeting(meetingId: string, { toastOnError = true }: { toastOnError?: boolean } = {}) {
  const api = useApi();
  const qc = useQueryClient();
  const tabs = useNoteTabActions();
  const person = usePersonId();
  return useMutation({
    mutationFn: (title: string) => api.meetings.update(meetingId, { title }),
    onMutate: async (title) => {
      const stamp = keptTitle.sent(meetingId);
      await qc.cancelQueries({ queryKey: queryKeys.meetings.detail(meetingId) });
      return { stamp, restore: patchMeeting(qc, meetingId, (m) => ({ ...m, title })) };
    },
    onSuccess: (_d, title, context) => {
      if (context) keptTitle.taken(titleOwner(person), meetingId, context.stamp);
      void tabs.rename(meetingId, title);
    },
    onError: (e, _t, context) => {
      // Read again when a newer rename shows now, or when the meeting is gone (the page then says so).
      const gone = e instanceof ApiError && e.status === 404;
      if (context && (gone || newerRenameSent(meetingId, context.stamp))) void qc.invalidateQueries({ queryKey: queryKeys.meetings.detail(meetingId) });
      else context?.restore();
      if (toastOnError) toast.error(RENAME_FAILED);
    },
    onSettled: () => void qc.invalidateQueries({ queryKey: queryKeys.meetings.lists() }),
  });
}

/** Deletes a meeting and forgets it everywhere the page keeps it, its unsaved notes too. */
export function useDeleteMeeting(meetingId: string, title: string, onDeleted?: () => void) {
  const api = useApi();
  const qc = useQueryClient();
  const tabs = useNoteTabActions();
  const person = usePersonId();
  return useMutation({
    mutationFn: () => api.meetings.remove(meetingId),
    onSuccess: () => {
      for (const [key, page] of qc.getQueriesData<ListPage>({ queryKey: queryKeys.meetings.lists() })) {
        if (!page?.results?.some((m) => m.id === meetingId)) continue;
        qc.setQueryData<ListPage>(key, {
          ...page,
          results: page.results.filter((m) => m.id !== meetingId),
          totalResults: Math.max(0, (page.totalResults ?? page.results.length) - 1),
        });
      }
      qc.removeQueries({ queryKey: queryKeys.meetings.detail(meetingId) });
      void qc.invalidateQueries({ queryKey: queryKeys.folders.all() });
      tabs.remove(meetingId);
      keptNotes.forget(person, meetingId);
      keptTitle.deleted(titleOwner(person), meetingId);
      toast(`Deleted “${title.trim() || "Untitled meeting"}”.`);
      onDeleted?.();
    },
  });
}

export const DELETE_FAILED = "Could not delete this note. Please try again.";
export const deleteFailureText = (error: unknown) => messageOr(error, DELETE_FAILED);

/** Downloads the notes as Markdown or PDF; `preparing` names the format being fetched. */
export function useDownloadMeeting(meetingId: string, title: string) {
  const api = useApi();
  const [preparing, setPreparing] = useState<null | "md" | "pdf">(null);
  const download = async (format: "md" | "pdf") => {
    setPreparing(format);
    try {
      const file = await api.meetings.download(meetingId, format, false, title);
      await saveBlob(file.blob, file.name);
    } catch (e) {
      toast.error(messageOr(e, "Could not prepare the download."));
    } finally {
      setPreparing(null);
    }
  };
  return { preparing, download };
}

/**
 * "Keep this note": the meeting shows as kept at once, in the lists and on its page, and goes back
 * to discarded when the service refuses.
 */
export function useRestoreMeeting(meetingId: string) {
  const api = useApi();
  const qc = useQueryClient();
  return useMutation({
    mutationFn: () => api.meetings.restore(meetingId),
    onMutate: async () => {
      await qc.cancelQueries({ queryKey: queryKeys.meetings.detail(meetingId) });
      return { restore: patchMeeting(qc, meetingId, (m) => ({ ...m, discarded: false, user_kept: true })) };
    },
    onError: (e, _v, context) => {
      context?.restore();
      if (absentFeatures.has("restore")) return;
      const text = runFailureText(errorCode(e) ?? null, errorField(e, "retry_after"), e instanceof ApiError ? "Could not restore this meeting. Please try again." : "Could not restore this meeting.");
      if (text) toast.error(text);
    },
    onSettled: () => {
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.lists() });
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.detail(meetingId) });
    },
  });
}
