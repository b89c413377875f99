import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { Check, Folder, Mic } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { Button, Card, Chip, EmptyState, Menu, MenuItem, MenuSeparator, SegmentedControl } from "../../components/ui";
import { serviceCalls } from "../../lib/api/service";
import { draftBridge, listen } from "../../lib/desktop";
import { queryKeys } from "../../lib/query";
import { Attachments } from "./Attachments";
import { createDebouncedSave } from "./draftSaves";
import { Elapsed } from "./Elapsed";
import { LinkedMeeting } from "./LinkedMeeting";
import { LiveTranscript } from "./LiveTranscript";
import { NotesField } from "./NotesField";
import { errorNotice } from "./notices";
import { PauseStopButtons, RecordButton } from "./RecordControls";
import { useRecorder } from "./store";

export const TITLE_LIMIT = 255;

function TitleField() {
  const sessionId = useRecorder((s) => s.draft?.sessionId ?? null);
  const stored = useRecorder((s) => s.draft?.title ?? "");
  const [title, setTitle] = useState(stored);
  const session = useRef(sessionId);
  useEffect(() => {
    if (session.current === sessionId) return;
    session.current = sessionId;
    setTitle(stored);
  }, [sessionId, stored]);
  const save = useMemo(
    () =>
      createDebouncedSave(
        (v: { title: string; sessionId: string | null }) => draftBridge.setDraft(v.sessionId ? { title: v.title, sessionId: v.sessionId } : { title: v.title }),
        (e) => errorNotice("Couldn't save the title", e),
      ),
    [],
  );
  useEffect(() => () => void save.flush(), [save]);
  return (
    <input
      aria-label="Title"
      value={title}
      maxLength={TITLE_LIMIT}
      placeholder="New note"
      className="w-full border-none bg-transparent p-0 text-2xl font-semibold tracking-tight text-fg outline-none placeholder:text-faint"
      onChange={(e) => {
        setTitle(e.target.value);
        save.schedule({ title: e.target.value, sessionId: session.current });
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

function FolderPicker() {
  const { apiClient } = useAuth();
  const api = useMemo(() => serviceCalls(apiClient), [apiClient]);
  const folderId = useRecorder((s) => s.draft?.folderId ?? null);
  const folders = useQuery({ queryKey: queryKeys.folders.list(), queryFn: ({ signal }) => api.folders.list(signal), staleTime: 60_000 });
  const current = folders.data?.find((f) => f.id === folderId);
  const choose = (id: string | null) => draftBridge.setDraft({ folderId: id }).catch((e) => errorNotice("Couldn't save the folder", e));
  return (
    <Menu
      label="Folders"
      align="start"
      trigger={
        <Button size="sm" variant="ghost">
          <Folder />
          {current ? current.name : "Add to folder"}
        </Button>
      }
    >
      {folders.isPending ? (
        <MenuItem disabled onSelect={() => {}}>
          Loading folders…
        </MenuItem>
      ) : folders.isError ? (
        <MenuItem onSelect={() => void folders.refetch()}>Couldn't load folders · Try again</MenuItem>
      ) : (folders.data ?? []).length === 0 ? (
        <MenuItem disabled onSelect={() => {}}>
          No folders yet
        </MenuItem>
      ) : (
        folders.data!.map((f) => (
          <MenuItem key={f.id} icon={f.id === folderId ? <Check /> : <Folder />} onSelect={() => void choose(f.id)}>
            {f.name}
          </MenuItem>
        ))
      )}
      {folderId && (
        <>
          <MenuSeparator />
          <MenuItem onSelect={() => void choose(null)}>No folder</MenuItem>
        </>
      )}
    </Menu>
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
          <FolderPicker />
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
