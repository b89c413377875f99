// A fake shell for the recorder, meeting detection and updater commands, shared by the main page
// and the dock page of one test: commands change one recorder, and its events reach every page
// attached to it, the way the real shell sends them to both windows.
import { randomUUID } from "node:crypto";
import type { Page } from "playwright-core";
import type { AccountShell } from "./account-shell";
import { emitShellEvent, installFakeShell, ShellRefusal, type ShellCall } from "./harness";

type State = "idle" | "recording" | "paused";

export interface FakeDraft {
  sessionId: string;
  startedAt: string;
  title: string | null;
  folderId: string | null;
  userNotes: string;
  calendarEvent: Record<string, unknown> | null;
  attachments: Array<{ id: string; name: string; sizeBytes: number; contentType: string }>;
  /** False once the draft went with the recording (its meeting is being made, or exists). */
  editable: boolean;
  meetingId: string | null;
}

/** The shell's refusal of a change to a draft that went with the recording. */
export const DRAFT_FINAL = { code: "draft_final", message: "This recording was already sent to Tev. Make changes on its meeting's page." };

export interface CallRecord extends ShellCall {
  label: string;
}

export class RecorderShell {
  state: State = "idle";
  sessionId: string | null = null;
  elapsed = 0;
  startedBy: "manual" | "meeting" | null = null;
  draft: FakeDraft | null = null;
  /** Drafts of stopped recordings, by session id. */
  finished = new Map<string, FakeDraft>();
  sessions: Array<Record<string, unknown>> = [];
  transcript: unknown[] = [];
  calendar: unknown[] = [];
  meetingSettings: Record<string, unknown> = { mode: "ask", endGraceMinutes: 2, silenceStopMinutes: 5, appOverrides: {}, firstRunNoticeShown: false };
  meetingStatus: Record<string, unknown> = {
    enabled: true,
    signedIn: true,
    phase: "idle",
    app: null,
    meetingId: null,
    recording: false,
    prompt: null,
    microphone: "granted",
  };
  updateStatus: Record<string, unknown> = { currentVersion: "0.2.15", attention: 0, phase: "idle" };
  calls: CallRecord[] = [];
  /** Command name → the error to answer with, for the next `times` calls. */
  private failures = new Map<string, { error: unknown; times: number }>();
  /** Command name → a promise the command waits for before answering. */
  holds = new Map<string, Promise<void>>();
  private pages: Array<{ page: Page; label: string; calls: ShellCall[] }> = [];

  constructor(private readonly account?: AccountShell) {}

  async attach(page: Page, label: "main" | "dock"): Promise<void> {
    const calls = await installFakeShell(page, (cmd, args, headers) => this.handle(label, cmd, args, headers), { label });
    this.pages.push({ page, label, calls });
  }

  /** The commands the shell refused to a window's pages, in order. */
  refused(label: string): string[] {
    return this.pages.filter((p) => p.label === label).flatMap((p) => p.calls.filter((c) => c.refused !== undefined).map((c) => c.cmd));
  }

  fail(cmd: string, error: unknown, times = 1): void {
    this.failures.set(cmd, { error, times });
  }

  commands(cmd?: string, label?: string): CallRecord[] {
    return this.calls.filter((c) => (cmd === undefined || c.cmd === cmd) && (label === undefined || c.label === label));
  }

  async emit(event: string, payload: unknown, labels?: string[]): Promise<void> {
    for (const { page, label } of this.pages) {
      if (labels && !labels.includes(label)) continue;
      if (page.isClosed()) continue;
      await emitShellEvent(page, event, payload).catch(() => {});
    }
  }

  statePayload() {
    return {
      state: this.state,
      sessionId: this.sessionId,
      elapsedSeconds: this.elapsed,
      title: this.draft?.title ?? null,
      startedBy: this.startedBy,
    };
  }

  draftPayload(origin: string | null) {
    return this.draft ? { ...this.draft, origin } : null;
  }

  /** Starts a recording as the shell does (draft first, then state). */
  async startRecording(options: { title?: string; startedBy?: "manual" | "meeting" } = {}) {
    this.sessionId = randomUUID();
    this.state = "recording";
    this.elapsed = 0;
    this.startedBy = options.startedBy ?? "manual";
    this.transcript = [];
    this.draft = {
      sessionId: this.sessionId,
      startedAt: new Date().toISOString(),
      title: options.title ?? null,
      folderId: null,
      userNotes: "",
      calendarEvent: null,
      attachments: [],
      editable: true,
      meetingId: null,
    };
    await this.emit("recorder://draft", this.draftPayload(null));
    await this.emit("recorder://state", this.statePayload());
    return this.statePayload();
  }

  async tick(elapsed: number, extra: { micDb?: number; systemDb?: number; autoStop?: unknown } = {}): Promise<void> {
    this.elapsed = elapsed;
    await this.emit("recorder://tick", {
      state: this.state,
      elapsedSeconds: elapsed,
      micDb: extra.micDb ?? -30,
      systemDb: extra.systemDb ?? -160,
      autoStop: extra.autoStop ?? null,
    });
  }

  private async setState(state: State) {
    this.state = state;
    await this.emit("recorder://state", this.statePayload());
    return this.statePayload();
  }

  private async stopRecording(keep: boolean) {
    if (this.draft && keep) this.finished.set(this.draft.sessionId, this.draft);
    this.state = "idle";
    this.sessionId = null;
    this.startedBy = null;
    this.draft = null;
    await this.emit("recorder://state", this.statePayload());
  }

  /**
   * The upload takes a stopped recording's draft for its meeting, as the shell does: final while
   * the meeting is being created, then with its id. `tell` false leaves the pages to find out (the
   * event still on its way).
   */
  async sendDraft(sessionId: string, meetingId: string | null, { tell = true } = {}) {
    const draft = this.finished.get(sessionId) ?? (this.draft?.sessionId === sessionId ? this.draft : undefined);
    if (!draft) throw new Error(`no draft for ${sessionId}`);
    draft.editable = false;
    draft.meetingId = meetingId;
    if (tell) await this.emit("recorder://draft", { ...draft, origin: null });
  }

  /** The meeting's create failed: the draft takes changes again, as the shell says after it. */
  async reopenDraft(sessionId: string) {
    const draft = this.finished.get(sessionId) ?? (this.draft?.sessionId === sessionId ? this.draft : undefined);
    if (!draft) throw new Error(`no draft for ${sessionId}`);
    draft.editable = true;
    draft.meetingId = null;
    await this.emit("recorder://draft", { ...draft, origin: null });
  }

  async setMeetingStatus(patch: Record<string, unknown>) {
    this.meetingStatus = { ...this.meetingStatus, ...patch };
    await this.emit("meeting://status", this.meetingStatus);
  }

  async setUpdateStatus(status: Record<string, unknown>) {
    this.updateStatus = status;
    await this.emit("updater://status", status, ["main"]);
  }

  private draftFor(args: any): FakeDraft {
    const id = args?.draft?.sessionId ?? args?.sessionId;
    if (typeof id === "string") {
      if (this.draft?.sessionId === id) return this.draft;
      const stopped = this.finished.get(id);
      if (stopped) return stopped;
      throw new ShellRefusal({ code: "not_found", message: "No such recording." });
    }
    if (!this.draft) throw new ShellRefusal({ code: "not_recording", message: "Nothing is being recorded." });
    return this.draft;
  }

  /** The draft a change is for; refused, as the shell refuses it, once it went with the recording. */
  private changeableDraft(args: any): FakeDraft {
    const draft = this.draftFor(args);
    if (!draft.editable) throw new ShellRefusal(DRAFT_FINAL);
    return draft;
  }

  private async handle(label: string, cmd: string, args: any, headers?: Record<string, string>): Promise<unknown> {
    this.calls.push({ label, cmd, args, headers });
    const hold = this.holds.get(cmd);
    if (hold) await hold;
    const failure = this.failures.get(cmd);
    if (failure && failure.times > 0) {
      failure.times -= 1;
      throw new ShellRefusal(failure.error);
    }
    const notRecording = () => {
      if (this.state === "idle") throw new ShellRefusal({ code: "not_recording", message: "Nothing is being recorded." });
    };
    switch (cmd) {
      case "app_config":
        return { version: "0.2.15", apiBaseUrl: "https://api.tevlumen.ai" };
      case "recorder_status":
        return this.statePayload();
      case "recorder_start":
        if (this.state !== "idle") throw new ShellRefusal({ code: "already_recording", message: "A recording is already running." });
        return this.startRecording({ title: args?.options?.title });
      case "recorder_pause":
        notRecording();
        return this.setState("paused");
      case "recorder_resume":
        notRecording();
        return this.setState("recording");
      case "recorder_keep_recording":
        notRecording();
        return null;
      case "recorder_stop":
        notRecording();
        await this.stopRecording(true);
        return this.statePayload();
      case "recorder_discard":
        notRecording();
        await this.stopRecording(false);
        return null;
      case "recorder_draft":
        return { ...this.draftFor(args), origin: null };
      case "recorder_set_draft": {
        const draft = this.changeableDraft(args);
        const d = args?.draft ?? {};
        if (typeof d.userNotes === "string") draft.userNotes = d.userNotes.slice(0, 20000);
        if (typeof d.title === "string") draft.title = d.title.trim().slice(0, 255) || null;
        if ("folderId" in d) draft.folderId = d.folderId ?? null;
        if ("calendarEvent" in d) draft.calendarEvent = d.calendarEvent ?? null;
        await this.emit("recorder://draft", { ...draft, origin: label });
        return null;
      }
      case "recorder_add_attachments": {
        const draft = this.changeableDraft(args);
        draft.attachments.push({ id: randomUUID(), name: "slides.pdf", sizeBytes: 2_500_000, contentType: "application/pdf" });
        await this.emit("recorder://draft", { ...draft, origin: null });
        return { ...draft, origin: null };
      }
      case "recorder_remove_attachment": {
        const draft = this.changeableDraft(args);
        draft.attachments = draft.attachments.filter((a) => a.id !== args?.attachmentId);
        await this.emit("recorder://draft", { ...draft, origin: null });
        return { ...draft, origin: null };
      }
      case "recorder_live_transcript":
        return this.transcript;
      case "recorder_sessions":
        return this.sessions;
      case "recorder_resolve":
        this.sessions = this.sessions.filter((s) => s.id !== args?.sessionId);
        return null;
      case "calendar_events":
        return this.calendar;
      case "dock_set_expanded":
      case "dock_hide":
      case "dock_open_note":
        return null;
      case "meeting_settings_get":
        return this.meetingSettings;
      case "meeting_settings_set": {
        const patch = args?.patch ?? {};
        const overrides = { ...(this.meetingSettings.appOverrides as Record<string, unknown>) };
        for (const [id, mode] of Object.entries(patch.appOverrides ?? {})) {
          if (mode === null) delete overrides[id];
          else overrides[id] = mode;
        }
        const { appOverrides: _ignored, ...rest } = patch;
        this.meetingSettings = { ...this.meetingSettings, ...rest, appOverrides: overrides };
        await this.emit("meeting://settings", this.meetingSettings);
        return this.meetingSettings;
      }
      case "meeting_status":
        return this.meetingStatus;
      case "meeting_respond":
        if (args?.action === "start") await this.startRecording({ startedBy: "meeting" });
        await this.setMeetingStatus({ prompt: null });
        return null;
      case "meeting_set_self_audio":
      case "app_notify_notes_ready":
        return null;
      case "app_notifications_status":
      case "app_notifications_request":
        return "authorized";
      case "app_update_status":
        return this.updateStatus;
      case "app_update_check":
      case "app_update_install":
        return null;
      default:
        if (this.account) return this.account.handle(cmd, args);
        return null;
    }
  }
}
