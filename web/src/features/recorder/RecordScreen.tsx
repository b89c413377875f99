import { Link, useNavigate } from "@tanstack/react-router";
import { Check, Lock, Mic } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Button, Card, Chip, EmptyState, SegmentedControl } from "../../components/ui";
import { draftBridge, listen } from "../../lib/desktop";
import { FolderChooser } from "../folders/FolderChooser";
import { Attachments } from "./Attachments";
import { createDebouncedSave } from "./draftSaves";
import { Elapsed } from "./Elapsed";
import { LinkedMeeting } from "./LinkedMeeting";
import { LiveTranscript } from "./LiveTranscript";
import { NotesField } from "./NotesField";
import { errorNotice } from "../../lib/notices";
import { PauseStopButtons, RecordButton } from "./RecordControls";
import { draftRefused, textLocked, useRecorder } from "./store";
import { dropRecordingText, keepRecordingText, readRecordingText } from "../../lib/unsent";

export const TITLE_LIMIT = 255;

/** The title: kept like the notes (lib/unsent) until the shell has it, so it follows them to the meeting. */
function TitleField() {
  const sessionId = useRecorder((s) => s.draft?.sessionId ?? null);
  const stored = useRecorder((s) => s.draft?.title ?? "");
  const editable = useRecorder((s) => s.draft?.editable ?? true);
  const locked = useRecorder((s) => textLocked(s.draft));
  const [title, setTitle] = useState(() => (sessionId ? (readRecordingText(sessionId, "title") ?? stored) : stored));
  const session = useRef(sessionId);
  useEffect(() => {
    if (session.current === sessionId) return;
    session.current = sessionId;
    setTitle(sessionId ? (readRecordingText(sessionId, "title") ?? stored) : stored);
  }, [sessionId, stored]);
  const save = useMemo(
    () =>
      createDebouncedSave(
        (v: { title: string; sessionId: string | null }) =>
          draftBridge.setDraft(v.sessionId ? { title: v.title, sessionId: v.sessionId } : { title: v.title }).then(() => {
            if (v.sessionId) dropRecordingText(v.sessionId, "title", v.title);
          }),
        (e, v) => {
          if (draftRefused(e, v.sessionId)) return;
          errorNotice("Couldn't save the title", e);
        },
      ),
    [],
  );
  useEffect(() => () => void save.flush(), [save]);
  return (
    <input
      aria-label="Title"
      value={title}
      maxLength={TITLE_LIMIT}
      placeholder={locked ? "Untitled" : "New note"}
      readOnly={locked}
      className="w-full border-none bg-transparent p-0 text-2xl font-semibold tracking-tight text-fg outline-none placeholder:text-faint"
      onChange={(e) => {
        if (locked) return;
        setTitle(e.target.value);
        if (session.current) keepRecordingText(session.current, "title", e.target.value);
        if (editable || !session.current) save.schedule({ title: e.target.value, sessionId: session.current });
      }}
    />
  );
}

function StatusChip() {
  const state = useRecorder((s) => s.status.state);
  if (state === "idle") {
    return (
      <Chip tone="success">
        <Check /> Saved · uploading
      </Chip>
    );
  }
  return (
    <Chip tone={state === "recording" ? "danger" : "neutral"}>
      <span data-testid="recorder-status">
        {state === "recording" ? "Recording · " : "Paused · "}
        <Elapsed />
      </span>
    </Chip>
  );
}

/** "Add to folder": where the recording is filed once it is uploaded. */
function FolderField() {
  const folderId = useRecorder((s) => s.draft?.folderId ?? null);
  const sessionId = useRecorder((s) => s.draft?.sessionId ?? null);
  const editable = useRecorder((s) => s.draft?.editable ?? true);
  // Like the title, the choice names its session, so it still lands once the recording stopped.
  const choose = (id: string | null) =>
    draftBridge.setDraft(sessionId ? { folderId: id, sessionId } : { folderId: id }).catch((e) => {
      draftRefused(e, sessionId);
      errorNotice("Couldn't save the folder", e);
    });
  return (
    <FolderChooser
      look="button"
      value={folderId}
      emptyLabel={editable ? "Add to folder" : "No folder"}
      rootLabel="No folder"
      disabled={!editable}
      onChange={(f) => void choose(f?.id ?? null)}
    />
  );
}

function StartedAt() {
  const startedAt = useRecorder((s) => s.draft?.startedAt ?? null);
  const date = startedAt ? new Date(startedAt) : null;
  if (!date || Number.isNaN(date.getTime())) return null;
  return (
    <span className="text-[13px] text-muted">
      {date.toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" })} ·{" "}
      {date.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })}
    </span>
  );
}

/**
 * Said before anyone types once the meeting holds the draft: the fields no longer change, and the
 * meeting's page is where the notes live from now on. Nothing is said while the meeting is only
 * being made: it may fail, and what is typed meanwhile still reaches the meeting either way.
 */
function SentNotice() {
  const locked = useRecorder((s) => textLocked(s.draft));
  const meetingId = useRecorder((s) => s.draft?.meetingId ?? null);
  if (!locked || !meetingId) return null;
  return (
    <div role="status" className="flex flex-wrap items-center gap-x-3 gap-y-2 rounded-[var(--radius-card)] border border-line bg-sunken px-3 py-2.5 text-sm">
      <Lock className="size-4 shrink-0 text-muted" aria-hidden="true" />
      <p className="m-0 min-w-0 flex-1">
        <span className="font-medium">Your notes went to Tev with the recording.</span>{" "}
        <span className="text-muted">Add to them on the meeting's page.</span>
      </p>
      <Button asChild size="sm" variant="secondary">
        <Link to="/meetings/$meetingId" params={{ meetingId }}>
          Open meeting page
        </Link>
      </Button>
    </div>
  );
}

/** Once this session's meeting exists, its page replaces the recording screen. */
function useOpenWhenUploaded(sessionId: string | null) {
  const navigate = useNavigate();
  useEffect(() => {
    if (!sessionId) return;
    let remove: (() => void) | null = null;
    let gone = false;
    void listen<{ sessionId?: unknown; meetingId?: unknown }>("upload://done", (p) => {
      if (p?.sessionId === sessionId && typeof p.meetingId === "string") {
        void navigate({ to: "/meetings/$meetingId", params: { meetingId: p.meetingId }, replace: true });
      }
    }).then(
      (r) => (gone ? r() : (remove = r)),
      () => {},
    );
    return () => {
      gone = true;
      remove?.();
    };
  }, [sessionId, navigate]);
}

export function RecordScreen() {
  const sessionId = useRecorder((s) => s.draft?.sessionId ?? null);
  const recording = useRecorder((s) => s.status.state !== "idle");
  const attachmentCount = useRecorder((s) => s.draft?.attachments.length ?? 0);
  const [view, setView] = useState<"notes" | "transcript">("notes");
  useOpenWhenUploaded(sessionId);

  if (!sessionId) {
    return (
      <div className="flex h-full items-center justify-center p-8">
        <EmptyState
          icon={<Mic />}
          title={<h1 className="m-0 text-base font-semibold">No recording in progress</h1>}
          text="Start one and write notes while Tev listens."
          action={<RecordButton variant="page" />}
        />
      </div>
    );
  }

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-5 px-6 py-8">
      <header className="grid gap-3">
        <TitleField />
        <div className="flex flex-wrap items-center gap-2">
          <StartedAt />
          <StatusChip />
          <FolderField />
          <div className="ml-auto flex items-center gap-1">{recording && <PauseStopButtons size="md" />}</div>
        </div>
      </header>
      <SegmentedControl
        label="Recording view"
        value={view}
        onChange={setView}
        segments={[
          { value: "notes", label: "Notes" },
          { value: "transcript", label: "Live transcript" },
        ]}
        className="self-start"
      />
      <SentNotice />
      {view === "notes" ? (
        <div className="grid gap-5">
          <section className="grid gap-2">
            <h2 className="m-0 text-[13px] font-semibold text-muted">Your notes</h2>
            <NotesField placeholder="Write notes while you record. Tev uses them to shape the summary." className="min-h-64 text-[15px]" />
          </section>
          <section className="grid gap-2">
            <h2 className="m-0 text-[13px] font-semibold text-muted">Meeting</h2>
            <Card className="p-3">
              <LinkedMeeting />
            </Card>
          </section>
          <section className="grid gap-2">
            <h2 className="m-0 text-[13px] font-semibold text-muted">
              Attachments{attachmentCount > 0 ? ` (${attachmentCount})` : ""}
            </h2>
            <Card className="p-3">
              <Attachments />
            </Card>
          </section>
        </div>
      ) : (
        <section className="grid gap-3">
          <p className="m-0 text-[13px] text-muted">Transcribed on this computer as you talk. The full transcript and summary are made after you stop.</p>
          <Card className="min-h-64 p-4">
            <LiveTranscript />
          </Card>
        </section>
      )}
    </div>
  );
}
