// The page side of the desktop bridge: how a page knows it runs inside the shell, the command
// wrappers with the error values the screens read, and event subscriptions.

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

interface EventMessage {
  event: string;
  id: number;
  payload: unknown;
}

export interface TevBridge {
  label?: unknown;
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  transformCallback(fn: (message: EventMessage) => void, once?: boolean): number;
}

declare global {
  interface Window {
    __TEV_DESKTOP__?: unknown;
    __TEV_BRIDGE__?: TevBridge;
  }
}

/** Desktop mode holds exactly when the shell's flag is the boolean true. */
export function isDesktop(): boolean {
  return typeof window !== "undefined" && window.__TEV_DESKTOP__ === true;
}

/** The label of this page's window: "main" or "dock"; "main" when it cannot be read. */
export function currentWindowLabel(): string {
  try {
    const label = window.__TEV_BRIDGE__?.label;
    return typeof label === "string" && label !== "" ? label : "main";
  } catch {
    return "main";
  }
}

function bridge(): TevBridge {
  const b = typeof window === "undefined" ? undefined : window.__TEV_BRIDGE__;
  if (!b) throw new Error("The desktop bridge is not available.");
  return b;
}

/** Calls a shell command; rejects with the command's raw error value. */
export function invoke<T = unknown>(
  cmd: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  try {
    return bridge().invoke(cmd, args, options) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export type Unlisten = () => void;

/** Listens to one shell event; the callback receives the payload only. */
export async function listen<T = unknown>(event: string, callback: (payload: T) => void): Promise<Unlisten> {
  const handler = bridge().transformCallback((message) => callback(message?.payload as T));
  const eventId = await invoke<number>("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler,
  });
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

/** Listens to every event whose callback is present; one function removes them all. */
export async function listenGroup(
  entries: ReadonlyArray<readonly [string, ((payload: never) => void) | undefined]>,
): Promise<Unlisten> {
  const present = entries.filter(([, cb]) => typeof cb === "function") as Array<
    [string, (payload: unknown) => void]
  >;
  const results = await Promise.allSettled(present.map(([event, cb]) => listen(event, cb)));
  const removers = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  const failure = results.find((r) => r.status === "rejected");
  const removeAll = () => removers.forEach((remove) => remove());
  if (failure) {
    removeAll();
    throw (failure as PromiseRejectedResult).reason;
  }
  return removeAll;
}

// ---------------------------------------------------------------------------------------------
// Error values built from a failed command.

function member(value: unknown, key: string): unknown {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>)[key] : undefined;
}

export class RecorderError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = "RecorderError";
    this.code = code;
  }
}

export function toRecorderError(error: unknown): RecorderError {
  if (error instanceof RecorderError) return error;
  const code = member(error, "code");
  const message = member(error, "message");
  return new RecorderError(
    typeof code === "string" && code !== "" ? code : "unknown",
    typeof message === "string" && message !== "" ? message : "The recorder did not respond.",
  );
}

export function toPlainError(error: unknown): Error {
  return new Error(typeof error === "string" && error !== "" ? error : "Tev couldn't do that.");
}

export type NotificationAccess = "authorized" | "denied" | "undetermined" | "unavailable";

export function toNotificationAccess(answer: unknown): NotificationAccess {
  return answer === "authorized" || answer === "denied" || answer === "undetermined" ? answer : "unavailable";
}

function recorderCall<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(cmd, args).catch((e: unknown) => {
    throw toRecorderError(e);
  });
}

function plainCall<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(cmd, args).catch((e: unknown) => {
    throw toPlainError(e);
  });
}

// ---------------------------------------------------------------------------------------------
// Command wrappers.

export interface RecorderStatus {
  state: "idle" | "recording" | "paused";
  sessionId?: string | null;
  elapsedSeconds?: number;
  title?: string | null;
  startedBy?: "meeting" | "manual" | null;
}

export interface StoredSession {
  id: string;
  status: string;
  title?: string | null;
  durationSeconds?: number;
  lastError?: string | null;
}

export const recorderBridge = {
  status: () => recorderCall<RecorderStatus>("recorder_status"),
  start: (options: Record<string, unknown> = {}) => recorderCall<void>("recorder_start", { options }),
  pause: () => recorderCall<void>("recorder_pause"),
  resume: () => recorderCall<void>("recorder_resume"),
  stop: () => recorderCall<void>("recorder_stop"),
  keepRecording: () => recorderCall<void>("recorder_keep_recording"),
  // The active recording is meant: the key is absent, never null.
  discard: () => recorderCall<void>("recorder_discard", {}),
  setDraft: (draft: Record<string, unknown>) => recorderCall<void>("recorder_set_draft", { draft }),
  sessions: () => recorderCall<StoredSession[]>("recorder_sessions"),
  resolve: (sessionId: string, action: "upload" | "discard") =>
    recorderCall<void>("recorder_resolve", { sessionId, action }),
};

/** Local midnight today and exactly 24 hours later, as UTC ISO texts. */
export function calendarWindow(now: Date = new Date()): { timeMin: string; timeMax: string } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return {
    timeMin: start.toISOString(),
    timeMax: new Date(start.getTime() + 24 * 60 * 60 * 1000).toISOString(),
  };
}

/** The session named when there is one; without, the key is absent and the active recording is meant. */
const session = (sessionId?: string | null): { sessionId?: string } => (sessionId ? { sessionId } : {});

export const draftBridge = {
  draft: (sessionId?: string | null) => recorderCall<unknown>("recorder_draft", session(sessionId)),
  addAttachments: (sessionId?: string | null) => recorderCall<unknown>("recorder_add_attachments", session(sessionId)),
  removeAttachment: (attachmentId: string, sessionId?: string | null) =>
    recorderCall<unknown>("recorder_remove_attachment", { ...session(sessionId), attachmentId }),
  setDraft: recorderBridge.setDraft,
  liveTranscript: () => recorderCall<unknown[]>("recorder_live_transcript"),
  calendarEvents: (now?: Date) => recorderCall<unknown[]>("calendar_events", calendarWindow(now)),
};

export const dockBridge = {
  setExpanded: (expanded: boolean) => invoke<void>("dock_set_expanded", { expanded }),
  hide: () => invoke<void>("dock_hide"),
  openNote: () => invoke<void>("dock_open_note"),
};

export const meetingBridge = {
  settings: () => plainCall<unknown>("meeting_settings_get"),
  setSettings: (patch: Record<string, unknown>) => plainCall<unknown>("meeting_settings_set", { patch }),
  status: () => recorderCall<unknown>("meeting_status"),
  respond: (meetingId: string, action: "start" | "dismiss" | "never") =>
    recorderCall<void>("meeting_respond", { meetingId, action }),
  notifyNotesReady: (meetingId: string, title: string | null) =>
    plainCall<void>("app_notify_notes_ready", { meetingId, title }),
  setSelfAudio: (active: boolean) => plainCall<void>("meeting_set_self_audio", { active }),
};

export const notificationBridge = {
  access: (): Promise<NotificationAccess> =>
    invoke("app_notifications_status").then(toNotificationAccess, () => "unavailable" as const),
  request: (): Promise<NotificationAccess> =>
    invoke("app_notifications_request").then(toNotificationAccess, () => "unavailable" as const),
};

export const updaterBridge = {
  status: () => invoke<unknown>("app_update_status"),
  check: () => invoke<unknown>("app_update_check"),
  install: () => invoke<unknown>("app_update_install"),
};

/** Sends a file's bytes to the shell, which asks where to save it. */
export async function saveFile(blob: Blob, fileName: string): Promise<void> {
  try {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    await invoke("save_file", bytes, { headers: { "x-tev-file-name": encodeURIComponent(fileName) } });
  } catch {
    throw new Error("Couldn't save the file.");
  }
}

/** Sets this window's theme in the shell; null follows the system. Failures are ignored. */
export function setWindowTheme(theme: "light" | "dark" | null): void {
  invoke("plugin:window|set_theme", { label: currentWindowLabel(), value: theme }).catch(() => {});
}

export interface RecorderEventCallbacks {
  onState?: (payload: RecorderStatus) => void;
  onTick?: (payload: unknown) => void;
  onEngineEvent?: (payload: unknown) => void;
  onUploadProgress?: (payload: unknown) => void;
  onUploadDone?: (payload: { sessionId: string; meetingId: string }) => void;
  onUploadFailed?: (payload: { sessionId: string; message: string; retrying: boolean }) => void;
  onDraft?: (payload: unknown) => void;
  onTranscript?: (payload: unknown[]) => void;
  onLive?: (payload: unknown) => void;
}

export function subscribeRecorderEvents(cb: RecorderEventCallbacks): Promise<Unlisten> {
  return listenGroup([
    ["recorder://state", cb.onState],
    ["recorder://tick", cb.onTick],
    ["recorder://event", cb.onEngineEvent],
    ["upload://progress", cb.onUploadProgress],
    ["upload://done", cb.onUploadDone],
    ["upload://failed", cb.onUploadFailed],
    ["recorder://draft", cb.onDraft],
    ["recorder://transcript", cb.onTranscript],
    ["recorder://live", cb.onLive],
  ]);
}

export interface MeetingEventCallbacks {
  onStatus?: (payload: unknown) => void;
  onDetected?: (payload: unknown) => void;
  onPrompt?: (payload: unknown) => void;
  onStarted?: (payload: unknown) => void;
  onEnded?: (payload: unknown) => void;
  onSettings?: (payload: unknown) => void;
}

export function subscribeMeetingEvents(cb: MeetingEventCallbacks): Promise<Unlisten> {
  return listenGroup([
    ["meeting://status", cb.onStatus],
    ["meeting://detected", cb.onDetected],
    ["meeting://prompt", cb.onPrompt],
    ["meeting://started", cb.onStarted],
    ["meeting://ended", cb.onEnded],
    ["meeting://settings", cb.onSettings],
  ]);
}

const MEETING_PATH = /^\/meetings\/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** The shell's navigation requests: only "/record" or one meeting (lower-case UUID). */
export function acceptedNavigation(payload: unknown): string | null {
  if (typeof payload !== "string") return null;
  return payload === "/record" || MEETING_PATH.test(payload) ? payload : null;
}

/** Saves a file the person asked for: through the shell in desktop mode, else as a download. */
export async function saveBlob(blob: Blob, fileName: string): Promise<void> {
  if (isDesktop()) {
    await saveFile(blob, fileName);
    return;
  }
  const address = URL.createObjectURL(blob);
  try {
    const link = document.createElement("a");
    link.href = address;
    link.download = fileName;
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(address), 0);
  }
}
