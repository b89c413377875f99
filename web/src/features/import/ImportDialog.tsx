// Bringing in a recording made elsewhere: the dialog "Upload an audio file" and the queue of
// imports shown above the meeting lists.
import { useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { format } from "date-fns";
import { FileAudio, Upload, X } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { toast } from "sonner";
import { useAuth } from "../../lib/auth/AuthProvider";
import { Button, Dialog, Field, IconButton, Input } from "../../components/ui";
import { serviceCalls } from "../../lib/api/service";
import { queryKeys } from "../../lib/query";
import { ACCEPT, detectKind, formatSize, meetingLength, percent, proposedTime, proposedTitle, refusal, statusLine, TITLE_MAX, type DetectedKind } from "./fileKind";
import { FolderChooser } from "../folders/FolderChooser";
import { ImportQueue, xhrPutFile, type ImportItem } from "./importQueue";

let shared: ImportQueue | null = null;
let openMeeting: (id: string) => void = () => {};

/** The page's one import queue (it lives as long as the page; a reload loses it). */
function useImportQueue(): ImportQueue {
  const { apiClient } = useAuth();
  const qc = useQueryClient();
  const navigate = useNavigate();
  openMeeting = (id) => void navigate({ to: "/meetings/$meetingId", params: { meetingId: id } });
  if (shared === null) {
    const api = serviceCalls(apiClient);
    shared = new ImportQueue({
      calls: api.meetings,
      putFile: xhrPutFile,
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      onStale: () => void qc.invalidateQueries({ queryKey: queryKeys.meetings.all() }),
      onFolderFailed: () => toast.error("Couldn’t add the recording to its folder"),
      onDone: ({ title, meetingId, duplicateOf }) => {
        if (duplicateOf) {
          toast(`“${title}” is already in your notes`, { description: "Opened the one you have." });
          openMeeting(duplicateOf);
        } else {
          toast(`“${title}” uploaded`, { description: "Tev is transcribing it now.", action: { label: "Open", onClick: () => openMeeting(meetingId) } });
        }
      },
    });
    // Closing or reloading while an upload runs would lose it: the browser asks first.
    window.addEventListener("beforeunload", (e) => {
      if (shared?.hasActive()) e.preventDefault();
    });
  }
  return shared;
}

export function useImports(folderId?: string | null): readonly ImportItem[] {
  const queue = useImportQueue();
  const items = useSyncExternalStore(
    (l) => queue.subscribe(l),
    () => queue.list(),
  );
  return folderId === undefined ? items : items.filter((i) => i.folderId === folderId);
}

async function readHead(file: File): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(0, 16).arrayBuffer());
}

/** The duration of a media file from its metadata alone; none after 8 seconds or on an error. */
function probeDuration(file: File): Promise<number | undefined> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    const media = document.createElement(file.type.startsWith("video") ? "video" : "audio");
    media.muted = true;
    media.preload = "metadata";
    const done = (value: number | undefined) => {
      clearTimeout(timer);
      media.removeAttribute("src");
      URL.revokeObjectURL(url);
      resolve(value);
    };
    const timer = setTimeout(() => done(undefined), 8_000);
    media.onloadedmetadata = () => done(meetingLength(media.duration));
    media.onerror = () => done(undefined);
    media.src = url;
  });
}

const UNREADABLE = "Tev couldn’t read this file. Choose another one.";

interface Chosen {
  file: File;
  kind: DetectedKind;
  duration: Promise<number | undefined>;
}

export function ImportDialog({ open, onOpenChange, folderId = null }: { open: boolean; onOpenChange(open: boolean): void; folderId?: string | null }) {
  const queue = useImportQueue();
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const [typedTitle, setTypedTitle] = useState(false);
  const [date, setDate] = useState("");
  const [time, setTime] = useState("");
  const [folder, setFolder] = useState<string | null>(folderId);
  const [dragging, setDragging] = useState(false);
  const generation = useRef(0);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    setChosen(null);
    setError(null);
    setDragging(false);
    setTitle("");
    setTypedTitle(false);
    setFolder(folderId);
    const now = new Date();
    setDate(format(now, "yyyy-MM-dd"));
    setTime(format(now, "HH:mm"));
  }, [open, folderId]);

  const choose = async (file: File) => {
    const mine = ++generation.current;
    setChecking(true);
    setError(null);
    let head: Uint8Array | null = null;
    try {
      head = await readHead(file);
    } catch {
      // The file went away or cannot be read (moved, permissions, a network folder gone):
      // say so and leave the choice open instead of checking for ever.
    }
    if (mine !== generation.current) return; // a newer choice supersedes this check
    setChecking(false);
    if (head === null) {
      setChosen(null);
      setError(UNREADABLE);
      return;
    }
    const kind = detectKind(head, file.name);
    const refused = refusal(file.size, kind);
    if (refused !== null || kind === null) {
      setChosen(null);
      setError(refused);
      return;
    }
    setChosen({ file, kind, duration: probeDuration(file) });
    if (!typedTitle) setTitle(proposedTitle(file.name));
    const when = proposedTime(file.lastModified, Date.now());
    setDate(format(when, "yyyy-MM-dd"));
    setTime(format(when, "HH:mm"));
  };

  const today = format(new Date(), "yyyy-MM-dd");
  const dateValid = /^\d{4}-\d{2}-\d{2}$/.test(date) && date <= today;
  const timeValid = /^\d{2}:\d{2}$/.test(time);
  const canUpload = chosen !== null && dateValid && timeValid && !checking;

  const upload = () => {
    if (!chosen) return;
    const recordedAt = new Date(`${date}T${time}`).toISOString();
    onOpenChange(false);
    queue.start({
      file: chosen.file,
      contentType: chosen.kind.contentType,
      title: (title.trim() || proposedTitle(chosen.file.name)).slice(0, TITLE_MAX),
      recordedAt,
      folderId: folder,
      meetingLength: chosen.duration,
    });
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Upload an audio file"
      description={
        <>
          MP3, M4A, WAV, OGG, FLAC, MP4, MOV, WEBM · <span className="whitespace-nowrap">up to 500 MB</span>
        </>
      }
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button variant="primary" disabled={!canUpload} onClick={upload}>
            Upload
          </Button>
        </>
      }
    >
      {/* The whole dialog takes a dropped file, replacing any chosen one: a drop that misses the
          dashed area would otherwise open the file in the window. */}
      <div
        className="relative grid gap-4"
        onDragOver={(e) => {
          e.preventDefault();
          if (e.dataTransfer.types.includes("Files")) setDragging(true);
        }}
        onDragLeave={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
        }}
        onDrop={(e) => {
          e.preventDefault();
          setDragging(false);
          const file = e.dataTransfer.files[0];
          if (file) void choose(file);
        }}
      >
        <div
          className={`flex flex-col items-center gap-2 rounded-[12px] border border-dashed px-4 py-6 text-center ${dragging ? "border-accent bg-accent-soft" : "border-line-strong"}`}
        >
          <input
            ref={input}
            type="file"
            accept={ACCEPT}
            className="sr-only"
            aria-label="Audio file"
            onChange={(e) => {
              const file = e.target.files?.[0];
              if (file) void choose(file);
              e.target.value = "";
            }}
          />
          {chosen ? (
            <>
              <FileAudio className="size-6 text-muted" aria-hidden="true" />
              <p className="m-0 text-sm font-medium">{chosen.file.name}</p>
              <p className="m-0 text-xs text-muted">
                {chosen.kind.kind.toUpperCase()} · {formatSize(chosen.file.size)} ·{" "}
                <button type="button" className="text-accent underline-offset-2 hover:underline" onClick={() => input.current?.click()}>
                  Choose another
                </button>
              </p>
            </>
          ) : (
            <Button onClick={() => input.current?.click()} disabled={checking}>
              <Upload />
              {checking ? "Checking file…" : "Select audio file"}
            </Button>
          )}
          {error && (
            <p role="alert" className="m-0 text-[13px] text-danger">
              {error}
            </p>
          )}
        </div>
        {/* Over the chosen file too: a drop replaces it. It lets the drag events through to the
            fields below, so that leaving the dialog is still seen. */}
        {dragging && (
          <div className="pointer-events-none absolute -inset-2 z-10 flex items-center justify-center rounded-[12px] border-2 border-dashed border-accent bg-panel/90">
            <p className="m-0 flex items-center gap-2 text-sm font-medium text-accent">
              <Upload className="size-4" aria-hidden="true" />
              Drop to upload
            </p>
          </div>
        )}
        <Field label="Title">
          {({ id }) => (
            <Input
              id={id}
              value={title}
              maxLength={TITLE_MAX}
              placeholder="Recording title"
              onChange={(e) => {
                setTitle(e.target.value);
                setTypedTitle(true);
              }}
            />
          )}
        </Field>
        <div className="grid grid-cols-2 gap-3">
          <Field label="Date">{({ id }) => <Input id={id} type="date" value={date} max={today} aria-invalid={!dateValid} onChange={(e) => setDate(e.target.value)} />}</Field>
          <Field label="Time">{({ id }) => <Input id={id} type="time" value={time} aria-invalid={!timeValid} onChange={(e) => setTime(e.target.value)} />}</Field>
        </div>
        <Field label="Folder">
          {({ id }) => <FolderChooser id={id} look="field" value={folder} emptyLabel="No folder" onChange={(f) => setFolder(f?.id ?? null)} />}
        </Field>
      </div>
    </Dialog>
  );
}

/** The imports in progress or failed, above a meeting list. */
export function ImportQueueList({ folderId }: { folderId?: string | null }) {
  const queue = useImportQueue();
  const items = useImports(folderId);
  if (items.length === 0) return null;
  return (
    <ul aria-label="Uploads" className="m-0 mb-4 grid list-none gap-2 p-0">
      {items.map((item) => {
        const pct = item.phase === "finishing" ? 100 : percent(item.sent, item.size);
        return (
          <li key={item.id} className="rounded-[12px] border border-line bg-panel px-3 py-2.5">
            <div className="flex items-center gap-2">
              <FileAudio className="size-4 shrink-0 text-muted" aria-hidden="true" />
              <span className="min-w-0 flex-1 truncate text-sm font-medium">{item.title}</span>
              {item.phase === "failed" && (
                <Button size="sm" onClick={() => queue.retry(item.id)}>
                  Retry
                </Button>
              )}
              {item.phase !== "finishing" && (
                <IconButton
                  size="sm"
                  label={item.phase === "failed" ? `Remove ${item.title}` : `Cancel uploading ${item.title}`}
                  icon={<X />}
                  onClick={() => (item.phase === "failed" ? queue.remove(item.id) : queue.cancel(item.id))}
                />
              )}
            </div>
            <p role={item.phase === "failed" ? "alert" : "status"} className={`m-0 mt-1 text-xs ${item.phase === "failed" ? "text-danger" : "text-muted"}`}>
              {statusLine(item)}
            </p>
            {item.phase !== "failed" && (
              <div className="mt-2 h-1 overflow-hidden rounded-full bg-sunken" aria-hidden="true">
                <div
                  className={`h-full rounded-full bg-accent transition-[width] duration-150 ${item.phase === "preparing" ? "w-1/5 animate-pulse" : ""}`}
                  style={item.phase === "preparing" ? undefined : { width: `${pct}%` }}
                />
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

/** "Upload audio": opens the import dialog. */
export function UploadAudioButton({ folderId = null }: { folderId?: string | null }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button onClick={() => setOpen(true)}>
        <Upload />
        Upload audio
      </Button>
      <ImportDialog open={open} onOpenChange={setOpen} folderId={folderId} />
    </>
  );
}
