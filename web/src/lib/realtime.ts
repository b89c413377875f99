// The realtime socket of the main page. Events only say which cached answers are stale; the page
// reads them again through its client. While the socket is down the page polls instead.
import type { QueryClient } from "@tanstack/react-query";
import { io, type ManagerOptions, type Socket, type SocketOptions } from "socket.io-client";
import { isCalendarDate } from "./api/readers";
import { absentFeatures, queryKeys } from "./query";
import { displayTitle } from "./taskTitle";

export const INITIAL_DELAY_MS = 1_000;
export const MAX_DELAY_MS = 30_000;
export const STABLE_AFTER_MS = 10_000;
export const PROGRESS_INTERVAL_MS = 2_000;
export const RESYNC_INTERVAL_MS = 30_000;

// -- Connected flag, read by the polls --------------------------------------------------------

let connected = false;
const connectedListeners = new Set<() => void>();

function setConnected(value: boolean) {
  if (connected === value) return;
  connected = value;
  connectedListeners.forEach((l) => l());
}

export const socketConnection = {
  get: () => connected,
  subscribe(listener: () => void) {
    connectedListeners.add(listener);
    return () => connectedListeners.delete(listener);
  },
};

// -- Classifying a refused handshake ----------------------------------------------------------

function words(value: unknown): string | null {
  return typeof value === "string" || typeof value === "number" ? String(value).toLowerCase() : null;
}

/** True when a connection error looks like an authentication failure. */
export function looksLikeAuthFailure(error: unknown): boolean {
  const e = (error ?? {}) as { message?: unknown; type?: unknown; data?: { message?: unknown; code?: unknown } };
  const data = e.data !== null && typeof e.data === "object" ? e.data : {};
  const text = [e.message, data.message, data.code, e.type]
    .map(words)
    .filter((w): w is string => w !== null)
    .join(" ");
  return /auth|token|unauthorized|jwt|forbidden/.test(text) || /\b401\b/.test(text);
}

// -- Which meetings are still being worked on -------------------------------------------------

const WORKING = new Set(["pending", "queued", "in_progress"]);

/** A cached meeting detail that is still processed, or waits for its first summary. */
export function meetingNeedsResync(meeting: unknown): boolean {
  if (meeting === null || typeof meeting !== "object") return false;
  const m = meeting as Record<string, unknown>;
  if (m.discarded === true) return false;
  const stages = [m.upload_status, m.transcribe_status, m.summarize_status, m.status, m.processing_status];
  if (stages.some((s) => typeof s === "string" && WORKING.has(s))) return true;
  const summaries = Array.isArray(m.summaries) ? m.summaries : [];
  return summaries.length === 0 && (m.summarize_status === undefined || m.summarize_status === null);
}

// -- The socket -------------------------------------------------------------------------------

export interface TranscriptEditTracker {
  isSaving(meetingId: string): boolean;
  rereadAfterSave(meetingId: string): void;
}

export interface RealtimeDeps {
  url: string;
  queryClient: QueryClient;
  getToken(): string | null;
  refreshSession(): Promise<boolean>;
  onNotesReady(meetingId: string): void;
  notify(message: string, options: { id: string; view?: () => void }): void;
  openTaskRun(taskId: string, runId: string | null): void;
  isShowingTaskRun(taskId: string, runId: string | null): boolean;
  transcriptEdits?: TranscriptEditTracker;
  createSocket?: (url: string, options: Partial<ManagerOptions & SocketOptions>) => Socket;
  now?: () => number;
  random?: () => number;
  document?: Document;
}

function field(payload: unknown, ...names: string[]): unknown {
  if (payload === null || typeof payload !== "object") return undefined;
  for (const name of names) {
    const v = (payload as Record<string, unknown>)[name];
    if (v !== undefined && v !== null) return v;
  }
  return undefined;
}

function idField(payload: unknown, ...names: string[]): string | null {
  const v = field(payload, ...names);
  return typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : null;
}

function taskTitle(qc: QueryClient, taskId: string): string | null {
  const titleOf = (task: unknown): string | null => {
    if (task === null || typeof task !== "object") return null;
    const t = task as { title?: unknown; instructions?: unknown };
    return displayTitle({
      title: typeof t.title === "string" ? t.title : null,
      instructions: typeof t.instructions === "string" ? t.instructions : "",
    });
  };
  const detail = qc.getQueryData(queryKeys.scheduledTasks.detail(taskId));
  const fromDetail = titleOf(field(detail, "task") ?? detail);
  if (fromDetail) return fromDetail;
  for (const [, data] of qc.getQueriesData({ queryKey: queryKeys.scheduledTasks.lists() })) {
    const tasks = field(data, "tasks") ?? data;
    if (Array.isArray(tasks)) {
      const task = tasks.find((t) => idField(t, "id") === taskId);
      if (task) return titleOf(task);
    }
  }
  return null;
}

export interface Realtime {
  stop(): void;
  /** Resynchronises now, unless one ran in the last 30 seconds. */
  resync(): void;
}

export function startRealtime(deps: RealtimeDeps): Realtime | null {
  if (deps.url === "") return null;
  const qc = deps.queryClient;
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const doc = deps.document ?? (typeof document === "undefined" ? undefined : document);
  const create = deps.createSocket ?? ((url, options) => io(url, options));

  let delay = INITIAL_DELAY_MS;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let stableTimer: ReturnType<typeof setTimeout> | null = null;
  let connectedBefore = false;
  let lastResync: number | null = null;
  const progressHandled = new Map<string, number>();
  let stopped = false;

  const socket = create(deps.url, {
    path: "/socket.io/",
    transports: ["websocket"],
    auth: (cb: (data: object) => void) => cb({ token: deps.getToken() }),
  });

  const invalidate = (queryKey: readonly unknown[]) => void qc.invalidateQueries({ queryKey });

  function meetingRefresh(meetingId: string, kind: string) {
    if (kind === "job_completed" || kind === "meeting_restored") {
      invalidate(queryKeys.meetings.actionItems(meetingId));
      invalidate(queryKeys.actionItems.open());
    }
    if (deps.transcriptEdits?.isSaving(meetingId)) {
      invalidate(queryKeys.meetings.lists());
      deps.transcriptEdits.rereadAfterSave(meetingId);
      return;
    }
    invalidate(queryKeys.meetings.lists());
    invalidate(queryKeys.meetings.detail(meetingId));
    invalidate(queryKeys.meetings.summaries(meetingId));
    invalidate(queryKeys.meetings.speakers(meetingId));
  }

  function resync() {
    if (lastResync !== null && now() - lastResync < RESYNC_INTERVAL_MS) return;
    lastResync = now();
    invalidate(queryKeys.meetings.lists());
    invalidate(queryKeys.recaps.all());
    invalidate(queryKeys.scheduledTasks.all());
    invalidate(queryKeys.artifacts.all());
    if (absentFeatures.forget("scheduled-tasks")) qc.removeQueries({ queryKey: queryKeys.scheduledTasks.lists() });
    if (absentFeatures.forget("artifacts")) qc.removeQueries({ queryKey: queryKeys.artifacts.catalog() });
    for (const [key, data] of qc.getQueriesData({ queryKey: ["meetings", "detail"] })) {
      const meetingId = key[2];
      if (typeof meetingId !== "string" || !meetingNeedsResync(data)) continue;
      if (deps.transcriptEdits?.isSaving(meetingId)) {
        deps.transcriptEdits.rereadAfterSave(meetingId);
      } else {
        invalidate(queryKeys.meetings.detail(meetingId));
        invalidate(queryKeys.meetings.summaries(meetingId));
      }
    }
  }

  function scheduleReconnect(refreshFirst: boolean) {
    if (stopped || socket.active || reconnectTimer !== null) return;
    const wait = delay / 2 + random() * (delay / 2);
    delay = Math.min(delay * 2, MAX_DELAY_MS);
    reconnectTimer = setTimeout(async () => {
      reconnectTimer = null;
      if (refreshFirst) await deps.refreshSession().catch(() => false);
      if (!stopped && !socket.connected && !socket.active) socket.connect();
    }, wait);
  }

  const onConnect = () => {
    setConnected(true);
    if (stableTimer !== null) clearTimeout(stableTimer);
    stableTimer = setTimeout(() => {
      stableTimer = null;
      delay = INITIAL_DELAY_MS;
    }, STABLE_AFTER_MS);
    if (!connectedBefore) {
      connectedBefore = true;
      return;
    }
    resync();
  };

  const onDisconnect = (reason: string) => {
    setConnected(false);
    if (stableTimer !== null) clearTimeout(stableTimer);
    stableTimer = null;
    if (reason === "io server disconnect") scheduleReconnect(false);
  };

  const onConnectError = (error: unknown) => {
    if (!socket.active) scheduleReconnect(looksLikeAuthFailure(error));
  };

  const onJob = (kind: string) => (payload: unknown) => {
    const meetingId = idField(payload, "meetingId");
    if (meetingId === null) return;
    if (kind === "job_progress") {
      const last = progressHandled.get(meetingId);
      if (last !== undefined && now() - last < PROGRESS_INTERVAL_MS) return;
      progressHandled.set(meetingId, now());
    }
    meetingRefresh(meetingId, kind);
    if (kind === "job_completed" && field(payload, "jobType") === "summary") {
      invalidate(queryKeys.recaps.all());
      if (field(field(payload, "data"), "skipped") !== true) deps.onNotesReady(meetingId);
    }
  };

  const handlers: Record<string, (payload: unknown) => void> = {
    job_started: onJob("job_started"),
    job_progress: onJob("job_progress"),
    job_completed: onJob("job_completed"),
    job_failed: onJob("job_failed"),
    meeting_updated(payload) {
      const meetingId = idField(payload, "meetingId");
      if (meetingId === null) return;
      const reason = field(payload, "reason");
      meetingRefresh(meetingId, reason === "restored" ? "meeting_restored" : "meeting_updated");
      if (reason === "auto_filed") invalidate(queryKeys.folders.all());
    },
    recap_ready(payload) {
      if (isCalendarDate(field(payload, "date"))) invalidate(queryKeys.recaps.all());
    },
    task_run_started(payload) {
      const taskId = idField(payload, "task_id", "taskId");
      if (taskId === null) return;
      const runId = idField(payload, "run_id", "runId");
      invalidate(queryKeys.scheduledTasks.detail(taskId));
      invalidate(queryKeys.scheduledTasks.runs(taskId));
      if (runId !== null) invalidate(queryKeys.scheduledTasks.run(taskId, runId));
    },
    task_run_completed(payload) {
      const taskId = idField(payload, "task_id", "taskId");
      if (taskId === null) return;
      const runId = idField(payload, "run_id", "runId");
      const status = field(payload, "status");
      const title = taskTitle(qc, taskId);
      invalidate(queryKeys.scheduledTasks.all());
      let message: string | null = null;
      if (status === "succeeded") message = title ? `“${title}” finished` : "A task finished";
      else if (status === "failed") message = title ? `“${title}” didn’t finish` : "A task didn’t finish";
      if (message === null) return;
      const showing = deps.isShowingTaskRun(taskId, runId);
      deps.notify(message, {
        id: `task-run-${runId ?? taskId}`,
        view: showing ? undefined : () => deps.openTaskRun(taskId, runId),
      });
    },
    artifact_updated(payload) {
      const artifactId = idField(payload, "artifact_id", "artifactId");
      if (artifactId === null) return;
      const meetingId = idField(payload, "meeting_id", "meetingId");
      invalidate(queryKeys.artifacts.detail(artifactId));
      invalidate(meetingId === null ? queryKeys.artifacts.meetingLists() : queryKeys.meetings.artifacts(meetingId));
    },
  };

  const onVisibility = () => {
    if (doc?.visibilityState === "visible") resync();
  };

  socket.on("connect", onConnect);
  socket.on("disconnect", onDisconnect);
  socket.on("connect_error", onConnectError);
  for (const [event, handler] of Object.entries(handlers)) socket.on(event, handler);
  doc?.addEventListener("visibilitychange", onVisibility);

  return {
    resync,
    stop() {
      stopped = true;
      socket.off("connect", onConnect);
      socket.off("disconnect", onDisconnect);
      socket.off("connect_error", onConnectError);
      for (const [event, handler] of Object.entries(handlers)) socket.off(event, handler);
      doc?.removeEventListener("visibilitychange", onVisibility);
      if (reconnectTimer !== null) clearTimeout(reconnectTimer);
      if (stableTimer !== null) clearTimeout(stableTimer);
      reconnectTimer = stableTimer = null;
      socket.disconnect();
      setConnected(false);
    },
  };
}
