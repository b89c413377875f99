// Changes to folders and to a meeting's folder, with the cache kept in step.
import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useRef } from "react";
import { toast } from "sonner";
import { ApiError } from "../../lib/api/errors";
import type { Folder, Meeting } from "../../lib/api/readers";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";
import { expandedFoldersStore } from "../../lib/storage";

export const isConflict = (e: unknown) => e instanceof ApiError && e.status === 409;

/** The folder list and the meeting lists are stale after a folder changed. */
export function folderChanged(qc: QueryClient, lists = true) {
  void qc.invalidateQueries({ queryKey: queryKeys.folders.all() });
  if (lists) void qc.invalidateQueries({ queryKey: queryKeys.meetings.lists() });
}

export function openFolders(ids: string[]) {
  const open = expandedFoldersStore.get();
  const missing = ids.filter((id) => !open.includes(id));
  if (missing.length) expandedFoldersStore.set([...open, ...missing]);
}

export function useCreateFolder() {
  const api = useApi();
  const qc = useQueryClient();
  return useMutation({
    mutationFn: (folder: { name: string; parent_id?: string | null; description?: string }) => api.folders.create(folder),
    onSuccess: (created, vars) => {
      qc.setQueryData<Folder[]>(queryKeys.folders.list(), (list) => (list ? [...list, created] : list));
      folderChanged(qc, false);
      if (vars.parent_id) openFolders([vars.parent_id]);
    },
  });
}

export function useUpdateFolder() {
  const api = useApi();
  const qc = useQueryClient();
  return useMutation({
    mutationFn: ({ id, ...changes }: { id: string; name?: string; description?: string | null; parent_id?: string | null }) =>
      api.folders.update(id, changes),
    // A refusal also reads the lists again, so the tree is what the service holds.
    onSettled: () => folderChanged(qc),
  });
}

export function useDeleteFolder() {
  const api = useApi();
  const qc = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => api.folders.remove(id),
    onSettled: () => folderChanged(qc),
  });
}

type ListPage = { results: Meeting[] };

/** Applies `change` to the meeting wherever the cache holds it; returns how to undo that. */
function patchCachedMeeting(qc: QueryClient, id: string, change: (m: Meeting) => Meeting): () => void {
  const undo: Array<() => void> = [];
  for (const [key, data] of qc.getQueriesData<ListPage>({ queryKey: queryKeys.meetings.lists() })) {
    if (!data?.results?.some((m) => m.id === id)) continue;
    qc.setQueryData<ListPage>(key, { ...data, results: data.results.map((m) => (m.id === id ? change(m) : m)) });
    undo.push(() => qc.setQueryData(key, data));
  }
  const detailKey = queryKeys.meetings.detail(id);
  const detail = qc.getQueryData<Record<string, unknown>>(detailKey);
  if (detail) {
    qc.setQueryData(detailKey, change(detail as Meeting));
    undo.push(() => qc.setQueryData(detailKey, detail));
  }
  return () => undo.forEach((u) => u());
}

/** A meeting's id is known when a cached list or detail holds it. */
export function knownMeeting(qc: QueryClient, id: string): boolean {
  if (qc.getQueryData(queryKeys.meetings.detail(id))) return true;
  return qc.getQueriesData<ListPage>({ queryKey: queryKeys.meetings.lists() }).some(([, d]) => d?.results?.some((m) => m.id === id));
}

/**
 * Files a meeting: the cache shows the choice at once, a refusal puts the previous record back.
 * When the last of several quick changes settles, the meeting, the lists and folders are stale.
 */
export function useFileMeeting({ failureText = "Could not update this meeting. Please try again." } = {}) {
  const api = useApi();
  const qc = useQueryClient();
  const running = useRef(0);
  return useMutation({
    mutationFn: ({ meetingId, folder }: { meetingId: string; folder: { id: string; name: string } | null; silent?: boolean }) =>
      api.meetings.update(meetingId, { folder_id: folder?.id ?? null }),
    onMutate: ({ meetingId, folder }) => {
      running.current++;
      const undo = patchCachedMeeting(qc, meetingId, (m) => ({
        ...m,
        folder_id: folder?.id ?? null,
        folder: folder ? { id: folder.id, name: folder.name } : null,
        folder_assigned_by: "user",
        auto_filed_confidence: null,
      }));
      return { undo };
    },
    onError: (_e, vars, context) => {
      context?.undo();
      if (!vars.silent) toast.error(failureText);
    },
    onSettled: (_d, _e, { meetingId }) => {
      running.current--;
      if (running.current > 0) return;
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.detail(meetingId) });
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.lists() });
      void qc.invalidateQueries({ queryKey: queryKeys.folders.all() });
    },
  });
}
