// The page's one picture of the recorder, fed by the shell's recorder and upload events. Both the
// main window and the dock keep one. Readers subscribe to a slice, so a tick every 100 ms only
// re-renders what shows the levels or a changed second.
import { useCallback, useRef, useSyncExternalStore } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { currentWindowLabel, draftBridge, RecorderError, recorderBridge, subscribeRecorderEvents, type RecorderStatus } from "../../lib/desktop";
import { queryKeys } from "../../lib/query";
import { flushDraftSaves, flushDraftSavesWhenLeaving } from "./draftSaves";
import { readDraft, type Draft } from "./draft";
import { engineNotice } from "./engineNotices";
import { recoveredNoticeText } from "./format";
import { dismissNotice, setNoticesEnabled, showNotice, whenNoticeAreaMounted } from "../../lib/notices";
import { mergeTranscript, type TranscriptItem } from "./transcript";
import { deliverUnsent, sentDraft, withDelivered, type MeetingUpdate } from "./unsentDraft";
import {
  dockRecordingSessions,
  dropDockRecordingTexts,
  dropRecordingText,
  keptRecordingSessions,
  readDockRecordingText,
  readRecordingText,
  subscribeUnsentPerson,
  unsentPerson,
} from "../../lib/unsent";

export interface Status {
  state: "idle" | "recording" | "paused";
  sessionId: string | null;
  elapsedSeconds: number;
  title: string | null;
  startedBy: "meeting" | "manual" | null;
}

export interface AutoStop {
  reason: string;
  secondsLeft: number;
}

export interface LiveState {
  code: string;
  message: string | null;
  progress: number | null;
}

export interface RecorderSnapshot {
  status: Status;
  micDb: number;
  systemDb: number;
  autoStop: AutoStop | null;
  draft: Draft | null;
  transcript: TranscriptItem[];
  live: LiveState | null;
}

export const IDLE_STATUS: Status = { state: "idle", sessionId: null, elapsedSeconds: 0, title: null, startedBy: null };

const INITIAL: RecorderSnapshot = {
  status: IDLE_STATUS,
  micDb: -160,
  systemDb: -160,
  autoStop: null,
  draft: null,
  transcript: [],
  live: null,
};

let snapshot: RecorderSnapshot = INITIAL;
// How this page changes a meeting's own fields (the main window's service client; none in the dock).
let updateMeeting: MeetingUpdate | null = null;

/**
 * Every draft the page reads, whichever recording it is for, hands on the text kept for it, and is
 * shown with what its meeting took of that text since.
 */
function seen(draft: Draft | null): Draft | null {
  if (!draft) return null;
  deliverUnsent(draft, updateMeeting, showTaken);
  return withDelivered(draft);
}

/**
 * The shown draft, once its meeting took text kept for it, shows that text; an offer to copy the
 * text, made while it was on its way, goes.
 */
function showTaken(sessionId: string): void {
  dismissNotice(`stranded-${sessionId}`);
  if (snapshot.draft?.sessionId === sessionId) update({ draft: withDelivered(snapshot.draft) });
}

// The meetings recordings went to, by session, as their uploads' ends told: the shell holds those
// recordings no more, and text kept for them goes to these meetings.
const uploadedTo = new Map<string, string>();

function deliverUploaded(sessionId: string): boolean {
  const meetingId = uploadedTo.get(sessionId);
  if (meetingId === undefined) return false;
  deliverUnsent(sentDraft(sessionId, meetingId), updateMeeting, showTaken);
  return true;
}
const listeners = new Set<() => void>();

function update(patch: Partial<RecorderSnapshot>): void {
  snapshot = { ...snapshot, ...patch };
  listeners.forEach((l) => l());
}

export function recorderSnapshot(): RecorderSnapshot {
  return snapshot;
}

export function subscribeRecorder(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Re-renders only when the selected value changes (by `Object.is`, or `equal`). */
export function useRecorder<T>(select: (s: RecorderSnapshot) => T, equal: (a: T, b: T) => boolean = Object.is): T {
  const last = useRef<{ value: T } | null>(null);
  const get = useCallback(() => {
    const next = select(snapshot);
    if (last.current !== null && equal(last.current.value, next)) return last.current.value;
    last.current = { value: next };
    return next;
    // The selector is expected to be stable in what it reads; a new closure each render is fine.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [select]);
  return useSyncExternalStore(subscribeRecorder, get, get);
}

function num(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

function nullableText(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

export function readStatus(value: unknown): Status {
  const v = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const state = v.state === "recording" || v.state === "paused" ? v.state : "idle";
  return {
    state,
    sessionId: nullableText(v.sessionId),
    elapsedSeconds: num(v.elapsedSeconds, 0),
    title: nullableText(v.title),
    startedBy: v.startedBy === "meeting" || v.startedBy === "manual" ? v.startedBy : null,
  };
}

function readAutoStop(value: unknown): AutoStop | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  return { reason: typeof v.reason === "string" ? v.reason : "", secondsLeft: num(v.secondsLeft, 0) };
}

function readLive(value: unknown): LiveState | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  return {
    code: typeof v.code === "string" ? v.code : "",
    message: nullableText(v.message),
    progress: typeof v.progress === "number" && Number.isFinite(v.progress) ? v.progress : null,
  };
}

/** Reads the draft and the transcript again; only a full answer replaces what is held. */
async function refresh(): Promise<void> {
  try {
    const [draft, items] = await Promise.all([draftBridge.draft(), draftBridge.liveTranscript()]);
    update({ draft: seen(readDraft(draft)), transcript: mergeTranscript([], Array.isArray(items) ? items : []) });
  } catch {
    // The previous draft and transcript stay.
  }
}

/**
 * Whether a draft event is for what this page shows: the shown draft's session, or the active
 * recording's. The upload tells of recordings sent long after they stopped; one of those must not
 * take the place of the recording on screen. A new recording's draft, sent before its state, is
 * read again once the state arrives.
 */
function shows(sessionId: string): boolean {
  const shown = snapshot.draft?.sessionId ?? null;
  return shown === null || shown === sessionId || snapshot.status.sessionId === sessionId;
}

/**
 * Whether the typed fields (notes, title) of a draft are locked: once its meeting holds them. While
 * the meeting is only being made they go on taking text, which is kept until the shell's answer
 * says where it goes.
 */
export function textLocked(draft: Draft | null): boolean {
  return draft !== null && !draft.editable && draft.meetingId !== null;
}

/**
 * True when the shell refused a change because the draft already went with the recording. The
 * draft is then shown as final at once (the event saying so may still be on its way), and read
 * again to learn where its notes now live.
 */
export function draftRefused(error: unknown, sessionId: string | null): boolean {
  if (!(error instanceof RecorderError) || error.code !== "draft_final") return false;
  const draft = snapshot.draft;
  if (!draft || (sessionId !== null && draft.sessionId !== sessionId)) return true;
  if (draft.editable) update({ draft: { ...draft, editable: false } });
  draftBridge.draft(draft.sessionId).then(
    (payload) => {
      const fresh = seen(readDraft(payload));
      if (fresh && snapshot.draft?.sessionId === fresh.sessionId) update({ draft: fresh });
    },
    () => {},
  );
  return true;
}

export function applyState(payload: unknown): boolean {
  const status = readStatus(payload);
  const fresh = status.state !== "idle" && status.sessionId !== snapshot.status.sessionId;
  if (status.state === "idle") update({ status, micDb: -160, systemDb: -160, autoStop: null });
  else if (fresh) update({ status, transcript: [], live: null });
  else update({ status });
  return fresh;
}

export function applyTick(payload: unknown): void {
  const v = payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
  const state = v.state === "recording" || v.state === "paused" ? v.state : "idle";
  update({
    status: { ...snapshot.status, state, elapsedSeconds: num(v.elapsedSeconds, snapshot.status.elapsedSeconds) },
    micDb: num(v.micDb, -160),
    systemDb: num(v.systemDb, -160),
    autoStop: readAutoStop(v.autoStop),
  });
}

export interface StartOptions {
  notices?: boolean;
  openMeeting?: (meetingId: string) => void;
  queryClient?: QueryClient;
  /** Changes a meeting's title and notes on the web service, for text typed as it was made. */
  updateMeeting?: MeetingUpdate;
}

let started = false;

export function startRecorderStore({ notices = true, openMeeting, queryClient, updateMeeting: meetingUpdate }: StartOptions = {}): void {
  if (started) return;
  started = true;
  updateMeeting = meetingUpdate ?? null;
  setNoticesEnabled(notices);
  flushDraftSavesWhenLeaving();
  void (async () => {
    try {
      await subscribeRecorderEvents({
        onState: (payload) => {
          if (applyState(payload)) void refresh();
        },
        onTick: applyTick,
        onDraft: (payload) => {
          const draft = seen(readDraft(payload));
          if (draft && shows(draft.sessionId)) update({ draft });
        },
        onTranscript: (batch) => {
          const merged = mergeTranscript(snapshot.transcript, Array.isArray(batch) ? batch : []);
          if (merged !== snapshot.transcript) update({ transcript: merged });
        },
        onLive: (payload) => update({ live: readLive(payload) }),
        onEngineEvent: (payload) => {
          if (!notices) return;
          const notice = engineNotice(payload);
          const { code, track } = (payload as { code?: unknown; track?: unknown } | null) ?? {};
          // One notice per kind and track: both tracks may come back at once.
          const id = `recorder-${String(code ?? "")}${typeof track === "string" ? `-${track}` : ""}`;
          if (notice) showNotice({ id, ...notice });
        },
        onUploadDone: (payload) => {
          // The recording and its record are gone now: what was typed for it goes to its meeting,
          // whether or not this page saw the draft that named the meeting. The meeting is
          // remembered for words kept under a person the page does not know yet.
          if (typeof payload?.sessionId === "string" && typeof payload.meetingId === "string") {
            uploadedTo.set(payload.sessionId, payload.meetingId);
            deliverUploaded(payload.sessionId);
          }
          if (!notices) return;
          void queryClient?.invalidateQueries({ queryKey: queryKeys.meetings.all() });
          showNotice({
            id: `upload-${payload?.sessionId}`,
            kind: "success",
            title: "Recording uploaded",
            text: "Tev is transcribing it now.",
            action: openMeeting ? { label: "Open", onClick: () => openMeeting(payload.meetingId) } : undefined,
          });
        },
        onUploadFailed: (payload) => {
          if (payload?.retrying === true || !notices) return;
          const sessionId = String(payload?.sessionId ?? "");
          showNotice({
            id: `upload-${sessionId}`,
            kind: "error",
            title: "Couldn't upload a recording",
            text: typeof payload?.message === "string" ? payload.message : undefined,
            duration: Infinity,
            action: { label: "Try again", onClick: () => void recorderBridge.resolve(sessionId, "upload").catch(() => {}) },
            cancel: { label: "Discard", onClick: () => void recorderBridge.resolve(sessionId, "discard").catch(() => {}) },
          });
        },
      });
    } catch {
      // Without events the page still shows what it asks for below.
    }
    try {
      if (applyState(await recorderBridge.status()) || snapshot.status.state !== "idle") await refresh();
    } catch {
      // Ignored: the next state event fills the store.
    }
    if (notices) void offerRecoveredSessions();
    deliverKeptTexts();
    // The main window keeps texts per person: those of a person who signs in later go on then.
    subscribeUnsentPerson(deliverKeptTexts);
  })();
}

/**
 * Hands on the texts kept for recordings whose drafts this page has not read since it started: a
 * quit, a logout or a reload may have come between the typing and the shell's answer, and the
 * shell tells nobody again of a meeting it made before. Each recording's draft says where its
 * text goes now; one whose record is gone is handed on when its upload's end is heard.
 */
function deliverKeptTexts(): void {
  // The main window keeps texts only for the person signed in; the dock keeps its own without one.
  const dock = currentWindowLabel() === "dock";
  if (!dock && unsentPerson() === null) return;
  const own = keptRecordingSessions();
  // What the dock kept for a recording that is gone is offered here: the dock has no notices.
  const dockOnly = dock ? [] : dockRecordingSessions().filter((sessionId) => !own.includes(sessionId));
  for (const sessionId of [...own, ...dockOnly]) {
    if (own.includes(sessionId) && deliverUploaded(sessionId)) continue;
    draftBridge.draft(sessionId).then(
      (payload) => {
        if (own.includes(sessionId)) void seen(readDraft(payload));
      },
      (error: unknown) => {
        if (!(error instanceof RecorderError) || error.code !== "not_found") return;
        // The upload's end may have come while the shell was asked.
        if (own.includes(sessionId) && deliverUploaded(sessionId)) return;
        offerStranded(sessionId);
      },
    );
  }
}

/**
 * Text kept for a recording the shell no longer holds: its upload ended while no page listened
 * (or it was discarded), so nothing tells where it would go. The person gets it to copy rather
 * than have it kept here unseen.
 */
function offerStranded(sessionId: string): void {
  const dock = currentWindowLabel() === "dock";
  const fromDock = (field: "notes" | "title") => (dock ? null : readDockRecordingText(sessionId, field));
  const title = (readRecordingText(sessionId, "title") ?? fromDock("title"))?.trim() ?? "";
  const notes = [readRecordingText(sessionId, "notes"), fromDock("notes")]
    .filter((text): text is string => text !== null && text.trim() !== "")
    .filter((text, i, all) => all.indexOf(text) === i)
    .join("\n\n");
  const drop = () => {
    dropRecordingText(sessionId, "title");
    dropRecordingText(sessionId, "notes");
    if (!dock) dropDockRecordingTexts(sessionId);
  };
  if (notes.trim() === "" && title === "") return drop();
  void whenNoticeAreaMounted().then(() =>
    showNotice({
      id: `stranded-${sessionId}`,
      kind: "warning",
      title: "Notes typed after a recording stopped",
      text: "They didn't reach Tev with the recording. Copy them to add them to its meeting.",
      duration: Infinity,
      action: {
        label: "Copy",
        onClick: () =>
          void navigator.clipboard.writeText([title, notes.trim()].filter((part) => part !== "").join("\n\n")).then(drop, () =>
            showNotice({ id: `stranded-${sessionId}-copy`, kind: "error", title: "Couldn't copy your notes" }),
          ),
      },
      cancel: { label: "Discard", onClick: drop },
    }),
  );
}

async function offerRecoveredSessions(): Promise<void> {
  try {
    const sessions = await recorderBridge.sessions();
    const stuck = (Array.isArray(sessions) ? sessions : []).filter((s) => s && (s.status === "interrupted" || s.status === "failed"));
    if (stuck.length === 0) return;
    await whenNoticeAreaMounted();
    for (const s of stuck) {
      showNotice({
        id: `recovered-${s.id}`,
        kind: "warning",
        title: "Recovered a recording",
        text: recoveredNoticeText(s),
        duration: Infinity,
        action: { label: "Upload", onClick: () => void recorderBridge.resolve(s.id, "upload").catch(() => {}) },
        cancel: { label: "Discard", onClick: () => void recorderBridge.resolve(s.id, "discard").catch(() => {}) },
      });
    }
  } catch {
    // Ignored: the sessions stay on disk and are offered on the next start.
  }
}

/** Stops the recording after sending any notes or title still waiting to be saved. */
export async function stopRecording(): Promise<void> {
  await flushDraftSaves();
  await recorderBridge.stop();
}

export type { RecorderStatus };
