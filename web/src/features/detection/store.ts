// The page's picture of meeting detection: the shell's settings and status, the notices of
// detected calls, the recent uploads of this window and the warm-up before automatic recording.
import type { QueryClient } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { isDesktop, listen, meetingBridge, recorderBridge, subscribeMeetingEvents } from "../../lib/desktop";
import { queryKeys } from "../../lib/query";
import { meetingPrimed, setMeetingPrimed } from "../../lib/storage";
import { showNotice } from "../../lib/notices";
import { DEFAULT_MEETING_SETTINGS, detectionTitle, readMeetingSettings, type MeetingSettings, type SettingsPatch } from "./catalog";
import { maybeNotifyNotesReady } from "./notesReady";
import { withRecentUpload } from "./recentUploads";
import { createSelfAudioSignal } from "./selfAudio";
import { runWarmup } from "./warmup";

export interface MeetingPrompt {
  meetingId: string;
  appId: string;
  appName: string;
  browser: boolean;
  firstRun: boolean;
  /** The shell's word that the system will ask for the microphone first; no Linux desktop does, so no view shows it. */
  needsPermission: boolean;
}

export interface MeetingStatus {
  enabled: boolean;
  signedIn: boolean;
  phase: string;
  app: { id: string; name: string; browser: boolean } | null;
  meetingId: string | null;
  recording: boolean;
  prompt: MeetingPrompt | null;
  microphone: string;
}

export interface MeetingSnapshot {
  settings: MeetingSettings;
  loaded: boolean;
  status: MeetingStatus | null;
}

const QUIET_STATUS: MeetingStatus = {
  enabled: true,
  signedIn: false,
  phase: "idle",
  app: null,
  meetingId: null,
  recording: false,
  prompt: null,
  microphone: "undetermined",
};

let snapshot: MeetingSnapshot = { settings: DEFAULT_MEETING_SETTINGS, loaded: false, status: null };
const listeners = new Set<() => void>();
let recentUploads: string[] = [];
let primed = false;

function update(patch: Partial<MeetingSnapshot>): void {
  snapshot = { ...snapshot, ...patch };
  listeners.forEach((l) => l());
}

export function meetingSnapshot(): MeetingSnapshot {
  return snapshot;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useMeeting<T>(select: (s: MeetingSnapshot) => T): T {
  return useSyncExternalStore(subscribe, () => select(snapshot));
}

export function recentMeetingUploads(): readonly string[] {
  return recentUploads;
}

const obj = (v: unknown): Record<string, unknown> => (v !== null && typeof v === "object" ? (v as Record<string, unknown>) : {});
const str = (v: unknown): string => (typeof v === "string" ? v : "");

function readPrompt(value: unknown): MeetingPrompt | null {
  const v = obj(value);
  if (typeof v.meetingId !== "string") return null;
  return {
    meetingId: v.meetingId,
    appId: str(v.appId),
    appName: str(v.appName),
    browser: v.browser === true,
    firstRun: v.firstRun === true,
    needsPermission: v.needsPermission === true,
  };
}

export function readMeetingStatus(value: unknown): MeetingStatus {
  const v = obj(value);
  const app = obj(v.app);
  return {
    enabled: v.enabled !== false,
    signedIn: v.signedIn === true,
    phase: str(v.phase) || "idle",
    app: typeof app.name === "string" ? { id: str(app.id), name: app.name, browser: app.browser === true } : null,
    meetingId: typeof v.meetingId === "string" ? v.meetingId : null,
    recording: v.recording === true,
    prompt: readPrompt(v.prompt),
    microphone: str(v.microphone) || "undetermined",
  };
}

/** What the warm-up needs to know of the page's recorder store. */
export interface RecorderReading {
  state: "idle" | "recording" | "paused";
  sessionId: string | null;
}

export interface MeetingStoreOptions {
  notices?: boolean;
  openSettings?: () => void;
  /** A plain read of the page's recorder store: the page composes the two stores. */
  recorder: () => RecorderReading;
}

let started = false;
let readRecorder: () => RecorderReading;

export function startMeetingStore({ notices = true, openSettings, recorder }: MeetingStoreOptions): void {
  if (started) return;
  started = true;
  readRecorder = recorder;
  primed = meetingPrimed();
  const settingsAction = openSettings ? { label: "Settings", onClick: openSettings } : undefined;
  void (async () => {
    try {
      await subscribeMeetingEvents({
        onStatus: (payload) => update({ status: readMeetingStatus(payload) }),
        onSettings: (payload) => update({ settings: readMeetingSettings(payload), loaded: true }),
        onPrompt: (payload) => {
          const prompt = readPrompt(payload);
          update({ status: { ...(snapshot.status ?? QUIET_STATUS), prompt } });
          if (notices && prompt?.firstRun) {
            showNotice({
              id: "meeting-first-prompt",
              kind: "info",
              title: detectionTitle(prompt.appName, prompt.browser),
              text: "Tev can take notes of calls it notices. Choose how in Settings, under Recording.",
              action: settingsAction,
            });
          }
        },
        onStarted: (payload) => {
          const v = obj(payload);
          if (!notices || v.auto !== true) return;
          const name = str(v.appName);
          showNotice({
            id: `meeting-started-${str(v.meetingId)}`,
            kind: "info",
            title: name ? `Taking notes · ${name}` : "Taking notes",
            text:
              v.firstRun === true
                ? "Tev noticed a call and started taking notes. You can change this in Settings, under Recording."
                : "Tev started taking notes. It stops when the call ends, or press Stop in the recording pill.",
            duration: 10_000,
            action: { label: "Stop", onClick: () => void recorderBridge.stop().catch(() => {}) },
            cancel: settingsAction,
          });
        },
        onEnded: (payload) => {
          const v = obj(payload);
          if (!notices || v.stopped !== true) return;
          showNotice({
            id: `meeting-ended-${str(v.meetingId)}`,
            kind: "info",
            title: `${str(v.appName)} call ended`,
            text: "Tev stopped taking notes and is saving them.",
          });
        },
      });
    } catch {
      // The status asked below still shows.
    }
    if (notices) {
      void listen<{ meetingId?: unknown }>("upload://done", (payload) => {
        if (typeof payload?.meetingId === "string") recentUploads = withRecentUpload(recentUploads, payload.meetingId);
      }).catch(() => {});
    }
    const [settings, status] = await Promise.allSettled([meetingBridge.settings(), meetingBridge.status()]);
    if (settings.status === "fulfilled") update({ settings: readMeetingSettings(settings.value), loaded: true });
    if (status.status === "fulfilled") update({ status: readMeetingStatus(status.value) });
  })();
  window.addEventListener("focus", () => {
    meetingBridge.status().then(
      (s) => update({ status: readMeetingStatus(s) }),
      () => {},
    );
  });
}

export async function saveMeetingSettings(patch: SettingsPatch): Promise<void> {
  const answer = await meetingBridge.setSettings(patch as Record<string, unknown>);
  update({ settings: readMeetingSettings(answer), loaded: true });
}

function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

/** The warm-up recording when it is due, then the save. */
export async function primeAndSaveMeetingSettings(patch: SettingsPatch): Promise<void> {
  await runWarmup({
    recorderIdle: () => readRecorder().state === "idle",
    primed: () => primed,
    markPrimed: () => {
      primed = true;
      setMeetingPrimed();
    },
    start: (options) => recorderBridge.start(options),
    discard: () => recorderBridge.discard(),
    stop: () => recorderBridge.stop(),
    resolveDiscard: (id) => recorderBridge.resolve(id, "discard"),
    sessionId: async (answer) => {
      const fromAnswer = obj(answer).sessionId;
      if (typeof fromAnswer === "string") return fromAnswer;
      const held = readRecorder().sessionId;
      return held ?? (await recorderBridge.status()).sessionId ?? null;
    },
    sleep,
  });
  await saveMeetingSettings(patch);
}

/**
 * The realtime socket's hook for a finished summary: asks the shell for a "notes ready"
 * notification when the meeting was uploaded here and the window is in the background.
 */
export function notesReadyNotifier(deps: {
  queryClient: QueryClient;
  readAlertsOn: () => Promise<boolean>;
}): (meetingId: string) => void {
  return (meetingId) =>
    void maybeNotifyNotesReady(meetingId, {
      desktop: isDesktop(),
      recentUploads: recentMeetingUploads,
      hasFocus: () => document.hasFocus(),
      alertsOn: deps.readAlertsOn,
      cachedTitle: (id) => {
        const meeting = deps.queryClient.getQueryData<{ title?: unknown }>(queryKeys.meetings.detail(id));
        return typeof meeting?.title === "string" ? meeting.title : null;
      },
      notify: (id, title) => meetingBridge.notifyNotesReady(id, title),
    });
}

/** Dictation in the page: call `begin()` when one starts and the answer when it ends. */
export const dictationSelfAudio = createSelfAudioSignal((active) =>
  isDesktop() ? meetingBridge.setSelfAudio(active) : Promise.resolve(),
);
