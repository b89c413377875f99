// Reading and changing a meeting's generated files.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useSyncExternalStore } from "react";
import { ApiError, errorCode } from "../../../lib/api/errors";
import type { Artifact } from "../../../lib/api/readers";
import type { ServiceCalls } from "../../../lib/api/service";
import { isDesktop, saveFile } from "../../../lib/desktop";
import { openExternal } from "../../../lib/links";
import { useAuth } from "../../../lib/auth/AuthProvider";
import { absentFeatures, queryKeys } from "../../../lib/query";
import type { Profile } from "../../../lib/api/tokens";
import { readPersonArtifactTheme } from "../../../lib/storage";
import { socketConnection } from "../../../lib/realtime";
import { useApi } from "../../../lib/api/useApi";
import { phaseOf, readCatalog, themeForNewFile, type ThemeId } from "./artifacts";

const POLL_MS = 4_000;

function retryUnlessClientError(count: number, error: unknown): boolean {
  return !(error instanceof ApiError && error.status >= 400 && error.status < 500) && count < 1;
}

export function useArtifactsOffered(): boolean {
  return !useSyncExternalStore(absentFeatures.subscribe, () => absentFeatures.has("artifacts"));
}

/** A meeting's files: cached 5 minutes, read every 4 seconds while one is made and the socket is down. */
export function useMeetingFiles(meetingId: string) {
  const service = useApi();
  const socketUp = useSyncExternalStore(socketConnection.subscribe, socketConnection.get);
  return useQuery({
    queryKey: queryKeys.meetings.artifacts(meetingId),
    queryFn: async ({ signal }) => {
      try {
        return await service.meetings.artifacts(meetingId, signal);
      } catch (error) {
        if (error instanceof ApiError && (error.status === 404 || (error.status === 503 && errorCode(error) === "artifacts_unavailable"))) {
          return [] as Artifact[];
        }
        throw error;
      }
    },
    staleTime: 5 * 60_000,
    retry: retryUnlessClientError,
    refetchInterval: (query) => (!socketUp && (query.state.data ?? []).some((f) => phaseOf(f.status) === "creating") ? POLL_MS : false),
  });
}

function catalogQuery(service: ServiceCalls) {
  return {
    queryKey: queryKeys.artifacts.catalog(),
    queryFn: async ({ signal }: { signal?: AbortSignal }) => {
      try {
        return readCatalog(await service.artifacts.catalog(signal));
      } catch (error) {
        if (absentFeatures.has("artifacts")) return { ...readCatalog(null), available: false };
        throw error;
      }
    },
    staleTime: 5 * 60_000,
    retry: retryUnlessClientError,
  };
}

export function useCatalog(enabled = true) {
  const service = useApi();
  return useQuery({ ...catalogQuery(service), placeholderData: readCatalog(null), enabled });
}

export type FilePlaybook = { skill: string | null; skillOptions: { theme: ThemeId | null } | null };

/**
 * The theme a file playbook's run makes its file with, wherever the run starts (the Create menu,
 * Ask's "/" menu, a playbook link); null for a playbook that makes no file.
 */
export async function newFileTheme(qc: QueryClient, service: ServiceCalls, person: { profile: Profile | null | undefined; token: string | null }, command: FilePlaybook): Promise<ThemeId | null> {
  if (!command.skill) return null;
  const catalog = await qc.fetchQuery(catalogQuery(service)).catch(() => readCatalog(null));
  const kindDefault = catalog.skills.find((s) => s.id === command.skill)?.defaultTheme ?? null;
  return themeForNewFile(command.skillOptions?.theme ?? null, readPersonArtifactTheme(person.profile, person.token), kindDefault);
}

export function useNewFileTheme(): (command: FilePlaybook) => Promise<ThemeId | null> {
  const service = useApi();
  const qc = useQueryClient();
  const { user, accessToken } = useAuth();
  return useCallback((command) => newFileTheme(qc, service, { profile: user, token: accessToken() }, command), [qc, service, user, accessToken]);
}

/** One file with its outline; starts from the copy in the meeting's list. */
export function useFileDetail(file: Artifact | null) {
  const service = useApi();
  const socketUp = useSyncExternalStore(socketConnection.subscribe, socketConnection.get);
  return useQuery({
    queryKey: [...queryKeys.artifacts.detail(file?.id ?? ""), "outline"],
    queryFn: ({ signal }) => service.artifacts.detail(file!.id, true, signal),
    enabled: file !== null,
    placeholderData: file ?? undefined,
    staleTime: 5 * 60_000,
    retry: retryUnlessClientError,
    refetchInterval: (query) => (!socketUp && query.state.data && phaseOf(query.state.data.status) === "creating" ? POLL_MS : false),
  });
}

/**
 * Downloads a file: in a browser the address opens; in desktop mode the bytes are fetched without
 * credentials and saved through the shell, or the address opens when they cannot be fetched.
 */
export async function downloadFile(service: ServiceCalls, id: string): Promise<"saved" | "opened"> {
  const { url, file_name: fileName } = await service.artifacts.download(id);
  if (url === null) throw new Error("Could not prepare the download.");
  if (!isDesktop()) {
    openExternal(url);
    return "opened";
  }
  let blob: Blob;
  try {
    const response = await fetch(url, { credentials: "omit" });
    if (!response.ok) throw new Error("Download failed");
    blob = await response.blob();
  } catch {
    openExternal(url);
    return "opened";
  }
  await saveFile(blob, fileName);
  return "saved";
}

export function useFileActions(meetingId: string) {
  const service = useApi();
  const queryClient = useQueryClient();
  const listKey = queryKeys.meetings.artifacts(meetingId);
  const remove = useMutation({
    mutationFn: (id: string) => service.artifacts.remove(id),
    onSuccess: (_v, id) => {
      queryClient.setQueryData<Artifact[]>(listKey, (list) => list?.filter((f) => f.id !== id));
      queryClient.setQueryData([...queryKeys.artifacts.detail(id), "outline"], (f: Artifact | undefined) => (f ? { ...f, status: "cancelled" } : f));
    },
  });
  const retry = useMutation({
    mutationFn: (id: string) => service.artifacts.retry(id),
    onSuccess: (file) => {
      queryClient.setQueryData<Artifact[]>(listKey, (list) => list?.map((f) => (f.id === file.id ? file : f)));
      void queryClient.invalidateQueries({ queryKey: listKey });
    },
  });
  const download = useMutation({ mutationFn: (id: string) => downloadFile(service, id) });
  return { remove, retry, download };
}
